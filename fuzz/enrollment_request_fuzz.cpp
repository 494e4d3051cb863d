// The enrollment code check: every refusal is the one error, and a code it
// accepts gives the same review again, a 23-character fingerprint and the
// descriptor of the request it read.
// Seeds: fuzz/corpus/enrollment_request/ (codes made by
// tests/vault/enrollment_codes.py for the vault id and time below).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/vault/device_enrollment.hpp"

namespace {

constexpr std::string_view kVaultId = "AAECAwQFBgcICQoLDA0ODw";
constexpr std::string_view kNow = "2026-03-04T05:06:07.089+00:00";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  auto review = tolvane::core::verify_enrollment_request(code, kVaultId, kNow);
  if (!review) {
    if (review.error() != tolvane::CoreError::invalid_input("invalid device enrollment request")) std::abort();
    return 0;
  }
  if (review->fingerprint.view().size() != 23 || review->request.vault_id.view() != kVaultId) std::abort();
  if (review->public_identity.device_id.view() != review->request.device_id.view() ||
      review->public_identity.created_at.view() != review->request.device_created_at.view()) {
    std::abort();
  }
  auto again = tolvane::core::verify_enrollment_request(code, kVaultId, kNow);
  if (!again || again->fingerprint.view() != review->fingerprint.view()) std::abort();
  return 0;
}
