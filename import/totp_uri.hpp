#pragma once
// One-time-password settings exported by other password managers: an otpauth
// URI (scheme otpauth, host totp, the label as path, the parameters secret,
// issuer, algorithm, digits and period) or a bare base32 secret, turned into
// the vault's one-time-code entry without its "id", which the calling reader
// adds.

#include <string_view>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::imports {

// The entry: "secret", "algorithm", "digits" and "period", and from a URI also
// "accountName" and, when the URI names one, "issuer". Every refusal has the
// code invalid_import_totp. The text is not trimmed.
Result<JsonObject, ApiError> import_totp_uri(std::string_view text);

// The secret normalised (White_Space trimmed, then White_Space and "-"
// dropped, then upper-cased by the full mapping): base32 letters and at most
// six "=" at the end.
Result<SecureString, ApiError> check_import_totp_secret(std::string_view text);

// The label of a URI (its path without the leading "/") with every %XX
// decoded; a "%" without two hexadecimal digits, or a result that is not
// UTF-8, is refused.
Result<SecureString, ApiError> decode_totp_label(std::string_view label);

}  // namespace tolvane::imports
