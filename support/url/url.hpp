#pragma once
// Absolute URLs as web browsers read them: the basic URL parser without a base
// (special and non-special schemes, opaque hosts and paths, IPv4 in every
// form, IPv6, default ports) and the serialised text it defines.
//
// A Url holds its serialised text in zeroing memory (stored addresses are
// vault content) together with the offsets of its parts; every accessor is a
// view into that text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane {

enum class UrlHostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// Where the parts of a serialised URL lie, and what kind of URL it is.
struct UrlLayout {
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;
  std::uint32_t scheme_end_ = 0;         // the ':' after the scheme
  std::uint32_t username_end_ = 0;       // end of the user name (its ':' or '@' follows)
  std::uint32_t host_start_ = 0;         // after "//" and any credentials
  std::uint32_t host_end_ = 0;           // a ':' and the port may follow
  std::uint32_t path_start_ = 0;         // after any "/." that keeps "//" off a hostless path
  std::uint32_t query_start_ = npos;     // the '?'
  std::uint32_t fragment_start_ = npos;  // the '#'
  std::int32_t port_ = -1;
  UrlHostKind host_kind_ = UrlHostKind::None;
  bool special_ = false;
  bool opaque_path_ = false;
};

class Url : private UrlLayout {
 public:
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  // Copies are explicit, as for every text held in zeroing memory.
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  Url clone() const;

  // The serialised URL.
  std::string_view href() const noexcept { return href_.view(); }
  // Lower-case scheme without the colon.
  std::string_view scheme() const noexcept { return href().substr(0, scheme_end_); }
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;
  // The serialised host (lower-case ASCII domain, dotted IPv4, bracketed IPv6,
  // or an opaque host as written); nothing when the URL has no host.
  std::optional<std::string_view> host() const noexcept {
    if (host_kind_ == UrlHostKind::None) return std::nullopt;
    return href().substr(host_start_, host_end_ - host_start_);
  }
  UrlHostKind host_kind() const noexcept { return host_kind_; }
  // A port that is not the scheme's default.
  std::optional<std::uint16_t> port() const noexcept;
  std::string_view path() const noexcept;
  std::optional<std::string_view> query() const noexcept;
  std::optional<std::string_view> fragment() const noexcept;
  bool special() const noexcept { return special_; }

 private:
  friend class UrlBuilder;
  friend void url_set_username_empty(Url&);
  friend void url_set_password_none(Url&);
  friend void url_set_path_empty(Url&);
  friend void url_set_path(Url&, std::string_view);
  friend void url_set_query_none(Url&);
  friend void url_set_fragment_none(Url&);

  using UrlLayout::npos;

  Url() = default;

  bool can_have_credentials() const noexcept;
  // Replaces href_[begin, end) and moves every offset behind it.
  void splice(std::uint32_t begin, std::uint32_t end, std::string_view with);

  SecureString href_;
};

// Parses an absolute URL; nothing for a relative reference, ill-formed UTF-8
// or anything else the parser refuses.
std::optional<Url> url_parse(std::string_view text);

// The scheme and host of an absolute URL, for readers that need no more of
// it: the texts url_parse() gives for them, and nothing exactly when it gives
// nothing. The path, query and fragment of a special URL other than a file
// URL are not read (nothing in them can make a parse fail), which saves much
// of a parse of a stored web address.
class UrlSchemeAndHost {
 public:
  UrlSchemeAndHost(UrlSchemeAndHost&&) noexcept = default;
  UrlSchemeAndHost& operator=(UrlSchemeAndHost&&) noexcept = default;
  UrlSchemeAndHost(const UrlSchemeAndHost&) = delete;
  UrlSchemeAndHost& operator=(const UrlSchemeAndHost&) = delete;

  // As Url::scheme(), Url::host() and Url::host_kind() give them.
  std::string_view scheme() const noexcept { return text_.view().substr(0, scheme_end_); }
  std::optional<std::string_view> host() const noexcept {
    if (host_kind_ == UrlHostKind::None) return std::nullopt;
    return text_.view().substr(host_start_, host_end_ - host_start_);
  }
  UrlHostKind host_kind() const noexcept { return host_kind_; }

 private:
  friend class UrlBuilder;
  UrlSchemeAndHost() = default;

  SecureString text_;  // the serialised URL, up to its host at least
  std::uint32_t scheme_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  UrlHostKind host_kind_ = UrlHostKind::None;
};

std::optional<UrlSchemeAndHost> url_parse_scheme_and_host(std::string_view text);

// The host and its kind as url_parse_scheme_and_host(text) gives them, the
// host written into `host` (its former content replaced, its buffer reused);
// nothing, with `host` emptied, when that gives no host. A plainly written
// web address ("http://" or "https://", a name of ASCII letters, digits,
// hyphens and dots that does not end in a number, then '/', '\\', '?', '#'
// or the end) is read without the parser and without allocating.
std::optional<UrlHostKind> url_parse_host_into(std::string_view text, SecureString& host);

// The host as text, as Url::host() gives it.
std::optional<std::string_view> url_host_text(const Url& url) noexcept;

// The setters the autofill code needs, each with the one value it sets. Like
// the setters of a browser's URL object, they leave a URL that cannot take the
// change as it is (credentials of a URL without a host or of a file URL, the
// path of a URL with an opaque path).
void url_set_username_empty(Url& url);
void url_set_password_none(Url& url);
void url_set_path_empty(Url& url);
void url_set_query_none(Url& url);
void url_set_fragment_none(Url& url);

// The path setter of a browser's URL object: the URL's path replaced by
// `path` read as a path ('?' and '#' in it are percent-encoded, "." and ".."
// segments resolved, tabs and newlines dropped). A URL with an opaque path
// ("mailto:a/") is left as it is, as is any URL when `path` is not UTF-8.
void url_set_path(Url& url, std::string_view path);

// The host parser of special URLs on its own (percent-decoding, IDNA to the
// ASCII form, IPv4 in every form, bracketed IPv6): the serialised host, or
// nothing when the text is not a valid host.
std::optional<SecureString> url_parse_special_host(std::string_view text);

// Domain to ASCII: UTS #46 processing (nontransitional, with the bidi and
// joiner checks, without the STD3 rules, hyphen checks or DNS lengths) to
// the ASCII form. An ASCII name is only lower-cased, "xn--" labels included.
// Nothing when the name is refused or comes out empty.
std::optional<SecureString> url_domain_to_ascii(std::string_view domain);

}  // namespace tolvane
