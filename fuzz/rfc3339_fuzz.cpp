// The strict RFC 3339 reader: an accepted time, written in the document form
// (milliseconds and "Z"), reads back as the same instant.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/secure_memory.hpp"
#include "support/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tolvane::as_text({data, size});
  const auto instant = tolvane::parse_rfc3339(text);
  if (!instant) return 0;
  if (*instant < tolvane::kEarliestRfc3339 || *instant > tolvane::kLatestRfc3339) return 0;
  const auto again = tolvane::parse_rfc3339(tolvane::format_rfc3339_millis(*instant));
  if (!again || *again != *instant) std::abort();
  return 0;
}
