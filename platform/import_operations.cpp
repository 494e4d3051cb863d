// The import operation.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/vault/attachments.hpp"
#include "import/import_apply.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/vault_session.hpp"
#include "platform/vault_summary.hpp"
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

// The attachment bytes an import brought, sealed into the session's vault
// file as the merged document that names them is committed (all or nothing,
// as attachment.add commits its own). The plain bytes are released, wiped,
// as soon as they are sealed or refused.
Result<bool, ApiError> commit_import_attachments(VaultSession& session, MergedDocument& merged,
                                                 const ServiceContext& context) {
  std::vector<imports::ImportAttachment> attachments = std::move(merged.attachments);
  std::vector<core::AttachmentRequest> requests;
  requests.reserve(attachments.size());
  for (const imports::ImportAttachment& a : attachments) {
    requests.push_back({a.item_id.view(), a.attachment_id.view(), a.data});
  }
  return commit_with_attachments(session, std::move(merged.document), requests, context);
}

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

  if (!base64_decoded_size(import.sourceBase64.view())) return fail(api_errors::invalid_import);
  if (import.keyfileBase64 && !base64_decoded_size(import.keyfileBase64->view()))
    return fail(api_errors::invalid_import_keyfile);
  return ok_value;
}

// Unlocked, on the copy: the source (and key file) decoded once into zeroing
// storage, read and merged. The result holds the three outputs; the commit
// adds `changed` and `summary`.
Result<MergedDocument, ApiError> merge_import_apply(ImportApplyPayload& import, VaultDocument&& copy,
                                                    const ServiceContext& context) {
  std::optional<SecureBytes> source = base64_decode(import.sourceBase64.view());
  if (!source) return fail(api_errors::invalid_import);
  std::optional<SecureBytes> key_file;
  if (import.keyfileBase64) {
    key_file = base64_decode(import.keyfileBase64->view());
    if (!key_file) return fail(api_errors::invalid_import_keyfile);
  }
  imports::KeePassOptions options;
  if (import.password) options.password = import.password->view();
  if (key_file) options.key_file = std::span<const std::uint8_t>(key_file->data(), key_file->size());
  options.keep_folder_structure = import.keepFolderStructure;
  const imports::ImportFormat format = import.format == ImportFormat::googleCsv ? imports::ImportFormat::GoogleCsv
                                       : import.format == ImportFormat::bitwardenJson
                                           ? imports::ImportFormat::BitwardenJson
                                           : imports::ImportFormat::KeepassKdbx;
  auto outcome = imports::import_apply(std::move(copy), format, *source, options, context);
  if (!outcome) return fail(outcome.error());
  const auto texts = [](std::vector<SecureString>& ids) {
    JsonArray array;
    array.reserve(ids.size());
    for (SecureString& id : ids) array.emplace_back(std::move(id));
    return JsonValue(std::move(array));
  };
  MergedDocument merged{std::move(outcome->document), {}, std::move(outcome->attachments)};
  merged.result.set("addedFolderIds", texts(outcome->folder_ids));
  merged.result.set("affectedItemIds", texts(outcome->item_ids));
  merged.result.set("stats", imports::write_import_summary(outcome->summary));
  return merged;
}

// Locked again, at the revision the copy was taken at. With attachments the
// bytes are sealed as the document is committed, so that no metadata is ever
// committed without them; without, the merged document is committed (an
// equal one leaves the vault unchanged). Then the answer is built.
Result<JsonValue, ApiError> commit_import_apply(ImportApplyPayload&, MergedDocument&& merged, LockedCall& call) {
  VaultSession& session = *call.session;
  Result<bool, ApiError> changed = merged.attachments.empty()
                                       ? commit_vault_revision(session, std::move(merged.document))
                                       : commit_import_attachments(session, merged, call.context);
  if (!changed) return fail(changed.error());
  merged.result.set("changed", changed.value());
  merged.result.set("summary", vault_summary_of(session));
  return JsonValue(std::move(merged.result));
}

}  // namespace tolvane::platform
