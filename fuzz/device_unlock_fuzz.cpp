// The device-unlock enrolment reader. The first byte picks the input's form:
// odd, the rest is the enrolment text itself; even, the rest is a record,
// handed over as its unpadded base64url text. A text the reader accepts is
// written back from the fields it read and must be the same text; every
// refusal is GenericUnlock. Seeds: fuzz/corpus/device_unlock/.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/vault/device_unlock.hpp"
#include "support/byte_cursor.hpp"
#include "support/codec.hpp"

namespace {

using tolvane::core::DeviceUnlockEnrollment;

std::string written_back(const DeviceUnlockEnrollment& e) {
  tolvane::SecureBytes record;
  tolvane::ByteWriter writer(record);
  writer.put_bytes(tolvane::as_bytes("TOLVDUK1"));
  writer.put_u8(1);
  for (std::string_view id : {e.vault_id.view(), e.device_id.view()}) {
    writer.put_u8(static_cast<std::uint8_t>(id.size()));
    writer.put_bytes(tolvane::as_bytes(id));
  }
  writer.put_bytes(e.key.span());
  writer.put_bytes(e.nonce.span());
  writer.put_u32_be(static_cast<std::uint32_t>(e.sealed.size()));
  writer.put_bytes(e.sealed);
  return tolvane::base64url_encode(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string text = (data[0] & 1) != 0 ? std::string(rest.begin(), rest.end()) : tolvane::base64url_encode(rest);
  auto enrollment = tolvane::core::read_device_unlock_enrollment(text);
  if (!enrollment) {
    if (enrollment.error().kind != tolvane::CoreErrorKind::GenericUnlock) std::abort();
    return 0;
  }
  if (text.size() > tolvane::core::kEnrollmentTextMaxSize || enrollment->sealed.size() < 17 ||
      !tolvane::core::validate_device_unlock_identifier(enrollment->vault_id.view()) ||
      !tolvane::core::validate_device_unlock_identifier(enrollment->device_id.view()) ||
      written_back(*enrollment) != text) {
    std::abort();
  }
  return 0;
}
