// The settings replacement.
#include "items/vault_settings.hpp"

#include <string>
#include <utility>

#include "core/document/document_copy.hpp"
#include "items/item_access.hpp"
#include "support/api_errors.hpp"
#include "support/time.hpp"

namespace tolvane::items {

// Swaps a document's settings for the given value on a clone, then seals the clone. The value is
// moved in without a check of its own, so sealing has to come last, and a refusal returns an error
// while the caller's document stays untouched.
Result<core::TolvaneVaultPlaintext, ApiError> replace_vault_settings(const core::TolvaneVaultPlaintext& document,
                                                                     JsonValue settings,
                                                                     const ServiceContext& context) {
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  copy.settings = std::move(settings);
  if (auto sealed = seal_working_copy(copy, format_rfc3339_offset(context.now), api_errors::invalid_settings);
      !sealed) {
    return fail(sealed.error());
  }
  return copy;
}

}  // namespace tolvane::items
