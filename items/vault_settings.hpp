#pragma once
// The vault-wide settings: the `settings` member of the document, replaced
// whole by settings.update.

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/service_context.hpp"

namespace tolvane::items {

// settings.update: a copy of the document whose settings are `settings`
// (members it lacks are gone, nothing is merged), its `updatedAt` stamped with
// the request's time in the "+00:00" form and the whole copy validated. Any
// refusal of the copy is invalid_settings "The vault settings are invalid"
// (the copy's zeroing storage wipes it as it is released). Settings equal to
// the current ones still make a different document once the clock has moved
// past the last stamp.
Result<core::TolvaneVaultPlaintext, ApiError> replace_vault_settings(const core::TolvaneVaultPlaintext& document,
                                                                     JsonValue settings, const ServiceContext& context);

}  // namespace tolvane::items
