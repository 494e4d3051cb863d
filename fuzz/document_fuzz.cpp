// The vault document reader followed by its validation, as a document from
// outside goes through them. A document that reads and validates is written
// and read again: the second reading must validate and write the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/document/validation.hpp"
#include "core/document/vault_plaintext.hpp"
#include "support/secure_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = tolvane::core::parse_vault_plaintext(tolvane::as_text({data, size}));
  if (!document.ok()) return 0;
  if (!tolvane::core::validate_vault_model(document.value()).ok()) return 0;

  tolvane::SecureString written;
  tolvane::core::write_vault_plaintext_json(document.value(), written);
  auto again = tolvane::core::parse_vault_plaintext(written.view());
  if (!again.ok() || !tolvane::core::validate_vault_model(again.value()).ok()) std::abort();
  tolvane::SecureString rewritten;
  tolvane::core::write_vault_plaintext_json(again.value(), rewritten);
  if (rewritten.view() != written.view()) std::abort();
  return 0;
}
