#include "support/crypto/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace tolvane::crypto {
namespace {

const char* digest_name(HashKind hash) noexcept {
  switch (hash) {
    case HashKind::Sha1: return "SHA1";
    case HashKind::Sha256: return "SHA256";
    case HashKind::Sha512: return "SHA512";
  }
  return "SHA256";
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
};

using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

// A null key would mean "keep the previous key", so the empty key points at a
// byte of its own.
const std::uint8_t* key_pointer(ByteSpan key) noexcept {
  static constexpr std::uint8_t kNoKeyByte = 0;
  return key.empty() ? &kNoKeyByte : key.data();
}

// HMAC fetched once per process, with one context per hash set up with the
// digest and the empty key. Each computation copies its hash's context and
// keys the copy, which saves fetching the digest by name every time. The
// shared contexts are only read after they are made, by any number of threads.
struct MacTemplates {
  std::array<MacContext, 3> contexts;

  MacTemplates() {
    EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (algorithm == nullptr) return;
    for (const HashKind hash : {HashKind::Sha1, HashKind::Sha256, HashKind::Sha512}) {
      MacContext context(EVP_MAC_CTX_new(algorithm));
      const OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name(hash)), 0),
          OSSL_PARAM_construct_end()};
      if (context && EVP_MAC_init(context.get(), key_pointer({}), 0, params) == 1) {
        contexts[static_cast<std::size_t>(hash)] = std::move(context);
      }
    }
    EVP_MAC_free(algorithm);  // each context holds its own reference
  }
};

// Null when libcrypto could not provide HMAC over that hash.
const EVP_MAC_CTX* mac_template(HashKind hash) {
  static const MacTemplates templates;
  return templates.contexts[static_cast<std::size_t>(hash)].get();
}

}  // namespace

std::size_t mac_length(HashKind hash) noexcept {
  switch (hash) {
    case HashKind::Sha1: return 20;
    case HashKind::Sha256: return 32;
    case HashKind::Sha512: return 64;
  }
  return 0;
}

Result<SecureBytes, CoreError> hmac(HashKind hash, ByteSpan key, ByteSpan message) {
  const EVP_MAC_CTX* const prepared = mac_template(hash);
  if (prepared == nullptr) return fail(CoreError::crypto());
  // The copy holds the padded key; freeing it clears it.
  const MacContext context(EVP_MAC_CTX_dup(prepared));
  if (!context) return fail(CoreError::crypto());
  SecureBytes mac(mac_length(hash));
  std::size_t written = 0;
  if (EVP_MAC_init(context.get(), key_pointer(key), key.size(), nullptr) != 1 ||
      EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(context.get(), mac.data(), &written, mac.size()) != 1 || written != mac.size()) {
    return fail(CoreError::crypto());
  }
  return mac;
}

}  // namespace tolvane::crypto
