// The basic URL parser without a base, writing the serialised URL as it goes.

#include "support/url/url.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "support/text.hpp"
#include "support/url/url_encoding.hpp"

namespace tolvane {

using namespace url_detail;

namespace {

struct SpecialScheme {
  std::string_view name;
  std::int32_t default_port;  // -1: none (file)
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1},
};

bool is_tab_or_newline(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

bool is_single_dot(std::string_view s) noexcept {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) noexcept {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_single_dot(s.substr(1))) || (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6: return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default: return false;
  }
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

// Reads one URL text (already trimmed, tabs and newlines removed) into a Url.
class UrlBuilder {
 public:
  explicit UrlBuilder(std::string_view in) : in_(in) { url_.href_.reserve(in.size() + 16); }

  std::optional<Url> run() {
    if (!parse(true)) return std::nullopt;
    return std::move(url_);
  }

  // The path setter: `base` up to `begin` (where its path, with any "/." in
  // front of it, starts) read on with the path start state, '?' and '#'
  // taken as path characters.
  UrlBuilder(std::string_view in, const Url& base, std::uint32_t begin) : in_(in), path_only_(true) {
    static_cast<UrlLayout&>(url_) = base;
    url_.href_.reserve(begin + in.size() + 16);
    url_.href_.append(base.href().substr(0, begin));
    url_.query_start_ = url_.fragment_start_ = Url::npos;
  }

  // The path as the setter writes it, with any "/." in front of it, and
  // where in that text the path itself starts.
  Url& run_path() {
    if (url_.special_) {
      if (is_slash(peek())) ++p_;
      parse_path();
    } else if (!at_end()) {
      if (peek() == '/') ++p_;
      parse_path();
    } else {
      // An empty path: a URL without a host keeps one empty segment.
      url_.path_start_ = here();
      if (url_.host_kind_ == UrlHostKind::None) out() += '/';
    }
    return url_;
  }

  std::optional<UrlSchemeAndHost> run_through_host() {
    if (!parse(false)) return std::nullopt;
    UrlSchemeAndHost parts;
    parts.text_ = std::move(url_.href_);
    parts.scheme_end_ = url_.scheme_end_;
    parts.host_start_ = url_.host_start_;
    parts.host_end_ = url_.host_end_;
    parts.host_kind_ = url_.host_kind_;
    return parts;
  }

 private:
  char peek() const noexcept { return p_ < in_.size() ? in_[p_] : '\0'; }
  bool at_end() const noexcept { return p_ >= in_.size(); }
  bool is_slash(char c) const noexcept { return c == '/' || (url_.special_ && c == '\\'); }
  SecureString& out() noexcept { return url_.href_; }
  std::uint32_t here() const noexcept { return static_cast<std::uint32_t>(url_.href_.size()); }

  bool parse_scheme() {
    if (in_.empty() || !is_ascii_alpha(in_[0])) return false;
    std::size_t i = 1;
    while (i < in_.size() &&
           (is_ascii_alpha(in_[i]) || is_ascii_digit(in_[i]) || in_[i] == '+' || in_[i] == '-' || in_[i] == '.')) {
      ++i;
    }
    if (i == in_.size() || in_[i] != ':') return false;
    for (std::size_t k = 0; k < i; ++k) out() += ascii_lower(in_[k]);
    url_.scheme_end_ = here();
    for (const auto& s : kSpecialSchemes) {
      if (url_.scheme() == s.name) {
        url_.special_ = true;
        default_port_ = s.default_port;
      }
    }
    out() += ':';
    p_ = i + 1;
    return true;
  }

  // The whole text, or for a special scheme other than "file" only up to the
  // end of the host: nothing that follows it can fail.
  bool parse(bool whole) {
    if (!parse_scheme()) return false;
    const bool file = url_.scheme() == "file";
    if (!whole && url_.special_ && !file) return parse_special_authority();
    const bool ok = file ? parse_file() : url_.special_ ? parse_special() : parse_non_special();
    if (!ok) return false;
    parse_query_and_fragment();
    return true;
  }

  bool parse_special_authority() {
    while (!at_end() && (peek() == '/' || peek() == '\\')) ++p_;
    return parse_authority();
  }

  bool parse_special() {
    if (!parse_special_authority()) return false;
    if (is_slash(peek())) ++p_;
    parse_path();
    return true;
  }

  bool parse_non_special() {
    if (peek() == '/') {
      ++p_;
      if (peek() == '/') {
        ++p_;
        if (!parse_authority()) return false;
        if (at_end() || peek() == '?' || peek() == '#') {
          url_.path_start_ = here();
          return true;
        }
        ++p_;  // the '/' that ended the authority
      } else {
        start_without_host();
      }
      parse_path();
      return true;
    }
    start_without_host();
    url_.opaque_path_ = true;
    const std::size_t begin = p_;
    while (!at_end() && peek() != '?' && peek() != '#') ++p_;
    append_opaque_path(in_.substr(begin, p_ - begin));
    return true;
  }

  // A space that ends an opaque path before a query or fragment is written
  // "%20", so that removing the query or fragment cannot leave it trailing.
  void append_opaque_path(std::string_view path) {
    const bool space_before_more = !path.empty() && path.back() == ' ' && !at_end();
    if (space_before_more) path.remove_suffix(1);
    append_encoded(out(), path, kC0ControlSet);
    if (space_before_more) out() += "%20";
  }

  bool parse_file() {
    url_.host_kind_ = UrlHostKind::Empty;
    out() += "//";
    url_.username_end_ = url_.host_start_ = url_.host_end_ = here();
    if (!(peek() == '/' || peek() == '\\')) {
      parse_path();
      return true;
    }
    ++p_;
    if (!(peek() == '/' || peek() == '\\')) {
      parse_path();
      return true;
    }
    ++p_;
    const std::size_t begin = p_;
    while (!at_end() && !is_slash(peek()) && peek() != '?' && peek() != '#') ++p_;
    const std::string_view host = in_.substr(begin, p_ - begin);
    if (is_windows_drive_letter(host)) {
      // "file://c:/x" names a drive, not a host: the letter starts the path.
      p_ = begin;
      parse_path();
      return true;
    }
    if (!host.empty()) {
      const auto kind = append_host(out(), host, true);
      if (!kind) return false;
      url_.host_kind_ = *kind;
      if (url_.href().substr(url_.host_start_) == "localhost") {
        url_.href_.resize(url_.host_start_);
        url_.host_kind_ = UrlHostKind::Empty;
      }
      url_.host_end_ = here();
    }
    if (is_slash(peek())) ++p_;
    parse_path();
    return true;
  }

  void start_without_host() { url_.path_start_ = url_.host_start_ = url_.host_end_ = url_.username_end_ = here(); }

  // From after "//" to the first '/', '?' or '#' ('\' too for special schemes).
  bool parse_authority() {
    out() += "//";
    const std::uint32_t credentials = here();
    const std::size_t begin = p_;
    while (!at_end() && !is_slash(peek()) && peek() != '?' && peek() != '#') ++p_;
    std::string_view authority = in_.substr(begin, p_ - begin);
    url_.username_end_ = credentials;
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t colon = userinfo.find(':');
      append_encoded(out(), userinfo.substr(0, colon), kUserinfoSet);
      url_.username_end_ = here();
      if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        out() += ':';
        append_encoded(out(), userinfo.substr(colon + 1), kUserinfoSet);
      }
      if (here() != credentials) out() += '@';
      authority.remove_prefix(at + 1);
      if (authority.empty()) return false;
    }
    url_.host_start_ = here();
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() && (url_.special_ || colon != std::string_view::npos)) return false;
    const auto kind = append_host(out(), host, url_.special_);
    if (!kind) return false;
    url_.host_kind_ = *kind;
    url_.host_end_ = here();
    if (colon != std::string_view::npos) return parse_port(authority.substr(colon + 1));
    return true;
  }

  bool parse_port(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return false;
    }
    if (digits.empty() || static_cast<std::int32_t>(value) == default_port_) return true;
    url_.port_ = static_cast<std::int32_t>(value);
    char text[5];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out() += ':';
    out().append(text, static_cast<std::size_t>(end - text));
    return true;
  }

  // Segments up to the query or fragment, resolving "." and ".." as it goes.
  void parse_path() {
    url_.path_start_ = here();
    const bool file = url_.scheme() == "file";
    std::size_t segments = 0;
    while (true) {
      const std::size_t begin = p_;
      while (!at_end() && !is_slash(peek()) && (path_only_ || (peek() != '?' && peek() != '#'))) ++p_;
      const std::string_view segment = in_.substr(begin, p_ - begin);
      const bool slash = is_slash(peek());
      if (is_double_dot(segment)) {
        if (segments > 0 && !(file && segments == 1 && first_segment_is_drive())) {
          url_.href_.resize(url_.href().rfind('/'));
          --segments;
        }
        if (!slash) {
          out() += '/';
          ++segments;
        }
      } else if (is_single_dot(segment)) {
        if (!slash) {
          out() += '/';
          ++segments;
        }
      } else {
        out() += '/';
        if (file && segments == 0 && is_windows_drive_letter(segment)) {
          out() += segment[0];
          out() += ':';
        } else {
          append_encoded(out(), segment, kPathSet);
        }
        ++segments;
      }
      if (!slash) break;
      ++p_;
    }
    // A path without a host that starts with an empty segment would read back
    // as a host: "/." goes in front of it.
    if (url_.host_kind_ == UrlHostKind::None && segments > 1 && url_.href_[url_.path_start_ + 1] == '/') {
      url_.href_.insert(url_.path_start_, "/.");
      url_.path_start_ += 2;
    }
  }

  bool first_segment_is_drive() const noexcept {
    const std::string_view path = url_.href().substr(url_.path_start_);
    return path.size() >= 3 && is_ascii_alpha(path[1]) && path[2] == ':' && (path.size() == 3 || path[3] == '/');
  }

  void parse_query_and_fragment() {
    if (peek() == '?') {
      ++p_;
      url_.query_start_ = here();
      out() += '?';
      const std::size_t begin = p_;
      while (!at_end() && peek() != '#') ++p_;
      append_encoded(out(), in_.substr(begin, p_ - begin), url_.special_ ? kSpecialQuerySet : kQuerySet);
    }
    if (peek() == '#') {
      ++p_;
      url_.fragment_start_ = here();
      out() += '#';
      append_encoded(out(), in_.substr(p_), kFragmentSet);
      p_ = in_.size();
    }
  }

  std::string_view in_;
  std::size_t p_ = 0;
  std::int32_t default_port_ = -1;
  bool path_only_ = false;
  Url url_;
};

namespace {

// Percent-encoding at most triples the text: with this bound on the input
// every offset of the serialisation fits its 32 bits.
constexpr std::size_t kMaxParserInput = std::size_t{1} << 30;

// The text as the parser reads it: C0 controls and spaces trimmed off both
// ends, tabs and newlines removed (the text without them is written into
// `cleaned`). Nothing for ill-formed UTF-8 or a text over 1 GiB.
std::optional<std::string_view> parser_input(std::string_view text, SecureString& cleaned) {
  if (text.size() > kMaxParserInput || !is_valid_utf8(text)) return std::nullopt;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  for (char c : text) {
    if (is_tab_or_newline(c)) {
      cleaned.reserve(text.size());
      for (char k : text) {
        if (!is_tab_or_newline(k)) cleaned += k;
      }
      return cleaned.view();
    }
  }
  return text;
}

}  // namespace

std::optional<Url> url_parse(std::string_view text) {
  SecureString cleaned;
  const auto input = parser_input(text, cleaned);
  return input ? UrlBuilder(*input).run() : std::nullopt;
}

std::optional<UrlSchemeAndHost> url_parse_scheme_and_host(std::string_view text) {
  SecureString cleaned;
  const auto input = parser_input(text, cleaned);
  return input ? UrlBuilder(*input).run_through_host() : std::nullopt;
}

namespace {

// The host of a plainly written web address, as the parser would give it;
// nothing for any other text, which the parser then reads. For these texts
// the parser removes nothing from the ends or the middle, takes the host
// from between the "//" and the first '/', '\\', '?' or '#', and its domain
// rules only lower-case such a name.
bool read_plain_web_host(std::string_view text, SecureString& host) {
  std::size_t at = 0;
  if (text.starts_with("https://")) {
    at = 8;
  } else if (text.starts_with("http://")) {
    at = 7;
  } else {
    return false;
  }
  const std::size_t start = at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.') break;
  }
  if (at == start) return false;
  if (at < text.size() && text[at] != '/' && text[at] != '\\' && text[at] != '?' && text[at] != '#') return false;
  // The parser refuses the whole text for ill-formed UTF-8 anywhere in it.
  if (text.size() > kMaxParserInput || !is_valid_utf8(text.substr(at))) return false;
  host.assign(text.data() + start, at - start);
  for (char& c : host) c = ascii_lower(c);
  return !ends_in_a_number(host.view());
}

}  // namespace

std::optional<UrlHostKind> url_parse_host_into(std::string_view text, SecureString& host) {
  if (read_plain_web_host(text, host)) return UrlHostKind::Domain;
  host.clear();
  const std::optional<UrlSchemeAndHost> url = url_parse_scheme_and_host(text);
  const std::optional<std::string_view> parsed = url ? url->host() : std::nullopt;
  if (!parsed) return std::nullopt;
  host.append(*parsed);
  return url->host_kind();
}

// --- accessors

Url Url::clone() const {
  Url copy;
  static_cast<UrlLayout&>(copy) = *this;
  copy.href_ = href_.clone();
  return copy;
}

std::string_view Url::username() const noexcept {
  if (host_kind_ == UrlHostKind::None) return {};
  return href().substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const noexcept {
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return href().substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::uint16_t> Url::port() const noexcept {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::path() const noexcept {
  const std::uint32_t end = query_start_ != npos      ? query_start_
                            : fragment_start_ != npos ? fragment_start_
                                                      : static_cast<std::uint32_t>(href_.size());
  return href().substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const noexcept {
  if (query_start_ == npos) return std::nullopt;
  const std::uint32_t end = fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return href().substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (fragment_start_ == npos) return std::nullopt;
  return href().substr(fragment_start_ + 1);
}

std::optional<std::string_view> url_host_text(const Url& url) noexcept { return url.host(); }

// --- setters

bool Url::can_have_credentials() const noexcept {
  return host_kind_ != UrlHostKind::None && host_kind_ != UrlHostKind::Empty && scheme() != "file";
}

void Url::splice(std::uint32_t begin, std::uint32_t end, std::string_view with) {
  href_.replace(begin, end - begin, with.data(), with.size());
  const auto delta = static_cast<std::int64_t>(with.size()) - static_cast<std::int64_t>(end - begin);
  for (std::uint32_t* offset :
       {&username_end_, &host_start_, &host_end_, &path_start_, &query_start_, &fragment_start_}) {
    if (*offset == npos || *offset <= begin) continue;
    *offset = *offset >= end ? static_cast<std::uint32_t>(*offset + delta) : begin;
  }
}

void url_set_username_empty(Url& url) {
  if (!url.can_have_credentials()) return;
  const std::uint32_t begin = url.scheme_end_ + 3;
  if (url.password().empty()) {
    url.splice(begin, url.host_start_, "");
    url.username_end_ = url.host_start_ = begin;
  } else {
    url.splice(begin, url.username_end_, "");
    url.username_end_ = begin;
  }
}

void url_set_password_none(Url& url) {
  if (!url.can_have_credentials() || url.password().empty()) return;
  const std::uint32_t begin = url.scheme_end_ + 3;
  if (url.username().empty()) {
    url.splice(begin, url.host_start_, "");
    url.username_end_ = url.host_start_ = begin;
  } else {
    url.splice(url.username_end_, url.host_start_ - 1, "");
  }
}

void url_set_path_empty(Url& url) {
  if (url.opaque_path_) return;
  // Any "/." in front of the path goes with it.
  const std::uint32_t begin = url.host_kind_ == UrlHostKind::None ? url.host_end_ : url.path_start_;
  const std::uint32_t end = url.path_start_ + static_cast<std::uint32_t>(url.path().size());
  // A hostless URL keeps one empty segment, or it would read back with an
  // opaque path.
  url.splice(begin, end, url.special_ || url.host_kind_ == UrlHostKind::None ? "/" : "");
  url.path_start_ = begin;
}

void url_set_path(Url& url, std::string_view path) {
  if (url.opaque_path_ || path.size() > kMaxParserInput || !is_valid_utf8(path)) return;
  SecureString cleaned;
  if (path.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(path.size());
    for (char c : path) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    path = cleaned.view();
  }
  const std::uint32_t begin = url.host_kind_ == UrlHostKind::None ? url.host_end_ : url.path_start_;
  const std::uint32_t end = url.path_start_ + static_cast<std::uint32_t>(url.path().size());
  UrlBuilder builder(path, url, begin);
  const Url& built = builder.run_path();
  url.splice(begin, end, built.href().substr(begin));
  url.path_start_ = built.path_start_;
}

void url_set_query_none(Url& url) {
  if (url.query_start_ == Url::npos) return;
  const std::uint32_t end =
      url.fragment_start_ != Url::npos ? url.fragment_start_ : static_cast<std::uint32_t>(url.href_.size());
  url.splice(url.query_start_, end, "");
  url.query_start_ = Url::npos;
}

void url_set_fragment_none(Url& url) {
  if (url.fragment_start_ == Url::npos) return;
  url.splice(url.fragment_start_, static_cast<std::uint32_t>(url.href_.size()), "");
  url.fragment_start_ = Url::npos;
}

}  // namespace tolvane
