#pragma once
// The largest vault file this library hands out: one that the longest
// vault.unlock request can still carry back within the request limit.

#include <cstddef>
#include <string_view>

#include "core/vault/credential_wrap.hpp"
#include "core/vault_file/file_v3.hpp"
#include "support/codec.hpp"
#include "support/errors.hpp"
#include "support/request_limits.hpp"
#include "support/result.hpp"

namespace tolvane::core {

// The longest vault.unlock request with its four texts left empty: the object
// form, migration asked for, every optional member present.
inline constexpr std::string_view kLongestUnlockFrame =
    R"({"protocolVersion":1,"requestId":"","operation":"vault.unlock","payload":{"encryptedVault":"",)"
    R"("password":"","keyfileBase64":"","legacyMigration":"prepareV3","unpersisted":false}})";
// The longest escape of one byte inside a JSON string: a control byte as \u00xx.
inline constexpr std::size_t kLongestByteEscape = 6;

// What that request spends around the file: the frame, the longest request
// identifier, the longest password with every byte escaped at its longest,
// and the base64 text of the largest key file.
inline constexpr std::size_t kLongestUnlockRequestWithoutFile = kLongestUnlockFrame.size() + kMaxRequestIdBytes +
                                                                kMaxPasswordBytes * kLongestByteEscape +
                                                                base64_text_size(kMaxKeyfileBytes);
static_assert(kLongestUnlockFrame.size() == 178);
static_assert(kMaxPasswordBytes * kLongestByteEscape == 6'144);
static_assert(base64_text_size(kMaxKeyfileBytes) == 13'981'016);
static_assert(kLongestUnlockRequestWithoutFile == 13'987'466);

// The largest escaped length of a file's text (embedded_vault_file_v3_size)
// that is handed out.
inline constexpr std::size_t kMaxReopenableFileSize = kMaxRequestBytes - kLongestUnlockRequestWithoutFile;
static_assert(kMaxReopenableFileSize == 86'675'830);

// InvalidInput "vault file too large to reopen" when the file's escaped
// length passes the bound. Every file built to be handed out (creation,
// migration, the rebuild of a save, added attachments) passes here before it
// is installed.
Status<CoreError> check_reopening_bound(const VaultFileV3& file);

namespace detail {
// The bound in force: kMaxReopenableFileSize unless a test lowered it. Tests
// set it through this and put it back; the shipped library never does.
std::size_t reopening_bound() noexcept;
void set_reopening_bound(std::size_t bound) noexcept;
}  // namespace detail

}  // namespace tolvane::core
