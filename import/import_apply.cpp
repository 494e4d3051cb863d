/*
 * Sends a decoded export to the reader of its format and merges the batch it returns into the
 * vault document. Size and option checks come before the KeePass reader, which relies on them. The
 * document is owned here throughout: it is either moved into the merge or wiped when reading
 * fails.
 */
#include "import/import_apply.hpp"

#include "import/bitwarden_export.hpp"
#include "import/google_csv.hpp"
#include "import/keepass_source.hpp"
#include "support/api_errors.hpp"

namespace tolvane::imports {

namespace {

constexpr std::size_t kMaxDatabaseBytes = 52'428'800;
constexpr std::size_t kMaxKeyFileBytes = 10'485'760;

Result<ImportBatch, ApiError> read_source(ImportFormat format, std::span<const std::uint8_t> bytes,
                                          const KeePassOptions& options, const ServiceContext& context) {
  const std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (format != ImportFormat::KeepassKdbx) {
    // Tests whether an option was given, not its value: keep_folder_structure set to false is
    // refused here as well.
    if (options.password || options.key_file || options.keep_folder_structure) {
      return fail(api_errors::invalid_import_options);
    }
    return format == ImportFormat::GoogleCsv ? read_google_csv(source, context)
                                             : read_bitwarden_source(source, context);
  }
  // 52,428,800 bytes are 50 MiB; an empty database shares the answer of an oversized one.
  if (source.empty() || source.size() > kMaxDatabaseBytes) return fail(api_errors::import_database_too_large);
  if (options.key_file && options.key_file->size() > kMaxKeyFileBytes) {
    return fail(api_errors::import_keyfile_too_large);
  }
  if (options.password && !within_utf16_limit(*options.password)) {
    return fail(api_errors::import_credentials_too_large);
  }
  return read_keepass_source(bytes, options, context);
}

}  // namespace

Result<ImportOutcome, ApiError> import_apply(core::TolvaneVaultPlaintext document, ImportFormat format,
                                             std::span<const std::uint8_t> source, const KeePassOptions& options,
                                             const ServiceContext& context) {
  auto batch = read_source(format, source, options, context);
  if (!batch) {
    // The document was not handed to the merge on this path, so its contents are cleared here.
    document.wipe();
    return fail(batch.error());
  }
  return merge_import_batch(std::move(document), std::move(*batch), context);
}

}  // namespace tolvane::imports
