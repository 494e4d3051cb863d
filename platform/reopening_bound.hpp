#pragma once
// The reopening bound: the largest vault file this library hands out, one that
// the longest vault.unlock request can still carry back within the request
// limit. The request around the file is counted member by member from the
// envelope's and the unlock payload's descriptions, so a member added to
// either stops the build here until its longest value is counted. Requests
// pass the bound to every core call that builds a file to hand out (the
// request's ServiceContext carries it, as a ReopeningBound).
//
// What the count assumes of the request's text: it is written compactly, with
// no white space between its tokens; its strings carry only the escapes JSON
// requires (the file's text escaped as embedded_vault_file_v3_size measures
// it, the key file's base64 and the request identifier unescaped; only the
// password is counted at its longest escape); and every enumeration is written
// as its string (`legacyMigration` as its text, though the decoder also takes
// the object form {"prepareV3":null}, 7 bytes longer). JSON allows escapes and
// white space that no count could bound, so a host that writes its requests
// otherwise can exceed the bound: its largest files would not come back.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/vault/credential_wrap.hpp"
#include "platform/payloads/payload_schema.hpp"
#include "support/codec.hpp"
#include "support/reopening_bound.hpp"
#include "support/request_limits.hpp"

namespace tolvane::platform {

// A member of a request written compactly at its longest with its texts left
// empty: its name and the length of its value's text.
struct LongestMember {
  std::string_view name;
  std::size_t value_size;
};

// The length of {"name":value,...} over `members`.
template <std::size_t N>
constexpr std::size_t object_text_size(const std::array<LongestMember, N>& members) {
  std::size_t size = 2 + (N == 0 ? 0 : N - 1);  // the braces and the commas
  for (const LongestMember& m : members) size += m.name.size() + 3 + m.value_size;
  return size;
}

// Whether `longest` counts the members of a description (anything with
// `.name`), each once and in order.
template <std::size_t N, class Described, std::size_t M>
constexpr bool counts_every_member(const std::array<LongestMember, N>& longest,
                                   const std::array<Described, M>& described) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (longest[i].name != described[i].name) return false;
  }
  return true;
}

constexpr std::size_t quoted_size(std::size_t text) { return text + 2; }

constexpr std::size_t longest_text_size(std::span<const std::string_view> texts) {
  std::size_t longest = 0;
  for (std::string_view text : texts) longest = std::max(longest, text.size());
  return longest;
}

// The unlock payload in the object form, every optional member present,
// migration asked for by its longest variant text written as a string (not
// the object form, which the count leaves out as said above), the texts empty.
inline constexpr std::array kLongestUnlockPayload{
    LongestMember{"encryptedVault", quoted_size(0)},
    LongestMember{"password", quoted_size(0)},
    LongestMember{"keyfileBase64", quoted_size(0)},
    LongestMember{"legacyMigration", quoted_size(longest_text_size(variant_texts(LegacyMigration{})))},
    LongestMember{"unpersisted", std::string_view("false").size()},
};
static_assert(counts_every_member(kLongestUnlockPayload, payloads::Schema<UnlockPayload>::fields));

// The envelope around it, the request identifier empty (request_envelope.cpp
// checks these names against the envelope's description).
inline constexpr std::array kLongestUnlockEnvelope{
    LongestMember{"protocolVersion", std::string_view("1").size()},
    LongestMember{"requestId", quoted_size(0)},
    LongestMember{"operation", quoted_size(std::string_view("vault.unlock").size())},
    LongestMember{"payload", object_text_size(kLongestUnlockPayload)},
};

// The longest vault.unlock request with its four texts left empty.
inline constexpr std::size_t kLongestUnlockFrameSize = object_text_size(kLongestUnlockEnvelope);
// The longest escape of one byte inside a JSON string: a control byte as \u00xx.
inline constexpr std::size_t kLongestByteEscape = 6;

// What that request spends around the file: the frame, the longest request
// identifier, the longest password with every byte escaped at its longest,
// and the base64 text of the largest key file.
inline constexpr std::size_t kLongestUnlockRequestWithoutFile = kLongestUnlockFrameSize + kMaxRequestIdBytes +
                                                                core::kMaxPasswordBytes * kLongestByteEscape +
                                                                base64_text_size(core::kMaxKeyfileBytes);
static_assert(kLongestUnlockFrameSize == 178);
static_assert(core::kMaxPasswordBytes * kLongestByteEscape == 6'144);
static_assert(base64_text_size(core::kMaxKeyfileBytes) == 13'981'016);
static_assert(kLongestUnlockRequestWithoutFile == 13'987'466);

// The largest escaped length of a file's text (embedded_vault_file_v3_size)
// that is handed out.
inline constexpr std::size_t kMaxReopenableFileSize = kMaxRequestBytes - kLongestUnlockRequestWithoutFile;
static_assert(kMaxReopenableFileSize == 86'675'830);
// The bound every request holds its files to, unless a test's hooks set another.
inline constexpr ReopeningBound kLibraryReopeningBound{kMaxReopenableFileSize};

}  // namespace tolvane::platform
