// The device identity blob reader: any blob it accepts encodes back to the
// same bytes, and every refusal is the one error the reader gives.
// Seeds: fuzz/corpus/device_identity/.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/devices/device_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  auto identity = tolvane::core::parse_device_identity(blob);
  if (!identity) {
    if (identity.error() != tolvane::CoreError::invalid_input("invalid device identity blob")) std::abort();
    return 0;
  }
  if (size < tolvane::core::kDeviceIdentityMinSize || size > tolvane::core::kDeviceIdentityMaxSize) std::abort();
  auto encoded = tolvane::core::encode_device_identity(*identity);
  if (!encoded || !std::equal(encoded->begin(), encoded->end(), blob.begin(), blob.end())) std::abort();
  return 0;
}
