#pragma once
// The fingerprint of an item's core values, by which exact duplicates are
// found, and two lenient readers of item members that the analysis shares.
//
// The fingerprint is the SHA-256 of the item's canonical form written as
// compact JSON with sorted members: twenty members, texts normalised where
// case and surrounding space carry no meaning, lists ordered by the digest
// of each element so that their order carries none either. Ids, timestamps,
// favourites, folders, histories and passkeys are left out.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document_view.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::security {

// Never fails: an item that is not an object gives the digest of the form
// made of the defaults alone.
crypto::Sha256Digest canonical_item_fingerprint(const JsonValue& item);

// Fingerprints one item after another, reusing its zeroing text buffers
// (which are wiped when it is destroyed) instead of allocating per item.
class ItemFingerprinter {
 public:
  // Hashes with `hash`, which the caller may share with other digests.
  explicit ItemFingerprinter(crypto::Sha256Hasher& hash) : hash_(hash), elements_(hash) {}
  crypto::Sha256Digest operator()(const JsonValue& item);

  // The texts of one list's elements, written in turn and appended in the
  // order of their digests.
  class ElementTexts {
   public:
    explicit ElementTexts(crypto::Sha256Hasher& hash) : hash_(hash) {}
    SecureString& next();
    bool empty() const noexcept { return used_ == 0; }
    void append_sorted_to(SecureString& out);

   private:
    crypto::Sha256Hasher& hash_;
    std::vector<SecureString, SecureAllocator<SecureString>> texts_;
    std::size_t used_ = 0;
    // Digests of secret texts: zeroing storage, and the sort moves only positions.
    std::vector<crypto::Sha256Digest, SecureAllocator<crypto::Sha256Digest>> keys_;
    std::vector<std::size_t> order_;
  };

 private:
  crypto::Sha256Hasher& hash_;
  SecureString text_;
  ElementTexts elements_;
  std::vector<std::string_view> sorted_;  // views of one list's texts
};

// The item's usable one-time-code configurations, in stored order: the
// elements of `totps` with a secret that is not blank; when there is none,
// the legacy `totp` object if its secret is not blank.
std::vector<const JsonValue*> item_totp_configs(const JsonValue& item);
// Whether item_totp_configs(item) holds any, where `totps` is the item's
// `totps` array (nullptr when it has none).
bool has_totp_config(const JsonArray* totps, const JsonValue& item);

// Calls `visit` with each of item_totp_configs(item), where `totps` is the
// item's `totps` array (nullptr when it has none).
template <class Visit>
void for_each_totp_config(const JsonArray* totps, const JsonValue& item, Visit&& visit) {
  bool any = false;
  if (totps != nullptr) {
    for (const JsonValue& totp : *totps) {
      const SecureString* secret = doc::text(totp, member::kSecret);
      if (secret == nullptr || is_blank(secret->view())) continue;
      any = true;
      visit(totp);
    }
  }
  if (any) return;
  const JsonValue* legacy = item.find(member::kTotp);
  const SecureString* secret = legacy != nullptr ? doc::text(*legacy, member::kSecret) : nullptr;
  if (secret != nullptr && !is_blank(secret->view())) visit(*legacy);
}

// The text elements of the array member `key` of `object`, sorted bytewise,
// duplicates kept; empty when the member is absent or not an array.
std::vector<std::string_view> sorted_string_member(const JsonValue& object, std::string_view key);
// The same of `array` (nothing for nullptr) into `texts`, whose buffer a
// reader of many lists reuses.
void sorted_texts_into(const JsonArray* array, std::vector<std::string_view>& texts);

}  // namespace tolvane::security
