// The import operation.
#include <cstddef>

#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::platform {

namespace {

// Base64 lengths of the byte limits the import itself enforces (10 MiB and
// 50 MiB), so an oversized text is refused before it is decoded.
constexpr std::size_t kMaxCsvSourceText = 13'981'016;
constexpr std::size_t kMaxSourceText = 69'905'068;
constexpr std::size_t kMaxKeyfileText = 13'981'016;
constexpr std::size_t kMaxPasswordUtf16 = 1'048'576;

}  // namespace

// `import.apply`, before the session is looked up: the KeePass options only
// with the KeePass format, then the size limits, then both base64 texts (the
// decoded copies are wiped).
Status<ApiError> check_import_apply(const ImportApplyPayload& import) {
  const bool keepass = import.format == ImportFormat::keepassKdbx;
  if (!keepass && (import.password || import.keyfileBase64 || import.keepFolderStructure))
    return fail(api_errors::invalid_import_options);

  const std::size_t source_limit = import.format == ImportFormat::googleCsv ? kMaxCsvSourceText : kMaxSourceText;
  if (import.sourceBase64.size() > source_limit) return fail(api_errors::import_source_too_large);
  if (import.password && utf16_length(import.password->view()) > kMaxPasswordUtf16)
    return fail(api_errors::import_credentials_too_large);
  if (import.keyfileBase64 && import.keyfileBase64->size() > kMaxKeyfileText)
    return fail(api_errors::import_keyfile_too_large);

  if (!base64_decode(import.sourceBase64.view())) return fail(api_errors::invalid_import);
  if (import.keyfileBase64 && !base64_decode(import.keyfileBase64->view()))
    return fail(api_errors::invalid_import_keyfile);
  return ok_value;
}

}  // namespace tolvane::platform
