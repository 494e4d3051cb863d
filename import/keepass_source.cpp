/*
 * Opens a KeePass database and turns it into a batch that the merge appends as it is. The version
 * is probed first, then the key is built, the database opened and walked into a shared context,
 * and the context's lists are moved into the batch. Failures of the opening are translated into
 * the import's own errors, while errors of the walk pass through unchanged.
 */
#include "import/keepass_source.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/import_apply.hpp"
#include "import/keepass_walk.hpp"
#include "items/item_request.hpp"
#include "keepass/format/crypto_error.hpp"
#include "keepass/format/decompress.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/version.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "support/api_errors.hpp"

namespace tolvane::imports {

namespace {

// The words the reader's texts for its two resource limits start with, cut
// from the texts themselves so the two stay one.
constexpr std::string_view kExpandedDataWords =
    keepass::kExpandedDataLimitMessage.substr(0, keepass::kExpandedDataLimitMessage.find(" the 64 MiB"));
// Keeps the prefix up to its last ':'; without one, rfind gives npos and substr keeps it whole.
constexpr std::string_view kKdfLimitWords =
    keepass::kKdfResourceLimitPrefix.substr(0, keepass::kKdfResourceLimitPrefix.rfind(':'));

// Password and key file are added to the same key, so giving both yields a key of two components.
// Having neither is answered here, before the database is opened.
Result<keepass::KeePassKey, ApiError> build_key(const KeePassOptions& options) {
  keepass::KeePassKey key;
  if (options.password) key = keepass::keepass_key_with_password(std::move(key), *options.password);
  if (options.key_file) {
    keepass::KeePassBytesReader reader(*options.key_file);
    auto read = keepass::keepass_key_with_keyfile(std::move(key), reader);
    if (!read) return fail(api_errors::invalid_import_keyfile);
    key = std::move(*read);
  }
  if (!key.password && !key.key_file) return fail(api_errors::missing_import_credentials);
  return key;
}

// The database lives only inside this call: every text and byte of the model
// is zeroing storage, so its release on return is its wipe, whether the walk
// succeeded or not.
Status<ApiError> open_and_walk(std::span<const std::uint8_t> source, keepass::KeePassKey key, bool key_file_given,
                               KeePassImportContext& walk, const ServiceContext& context) {
  auto opened = keepass::open_keepass_database(source, std::move(key), context);
  if (!opened) return fail(map_keepass_error(opened.error(), key_file_given));
  return walk_keepass_database(*opened, walk);
}

}  // namespace

ApiError map_keepass_error(const keepass::KeePassOpenError& error, bool key_file_given) {
  using Kind = keepass::KeePassOpenError::Kind;
  const std::string text = keepass::format_keepass_open_error(error);
  // The limits are looked for before the switch because the text identifies them whatever kind the
  // error carries.
  if (text.find(kExpandedDataWords) != std::string::npos) return api_errors::keepass_expanded_too_large;
  if (text.find(kKdfLimitWords) != std::string::npos) return api_errors::import_kdf_too_expensive;
  switch (error.kind) {
    case Kind::UnsupportedVersion: return api_errors::unsupported_import_version;
    case Kind::Key: {
      const auto* key_error = std::get_if<keepass::KeePassKeyError>(&error.payload);
      // A key error without the expected payload says nothing about the credentials and is
      // answered as a corrupt file.
      if (key_error == nullptr) return api_errors::corrupt_import;
      if (key_error->kind == keepass::KeePassKeyError::Kind::NoComponents) {
        return api_errors::missing_import_credentials;
      }
      return key_file_given ? api_errors::wrong_import_credentials : api_errors::missing_import_keyfile;
    }
    default: return api_errors::corrupt_import;
  }
}

Result<ImportBatch, ApiError> read_keepass_source(std::span<const std::uint8_t> source, const KeePassOptions& options,
                                                  const ServiceContext& context) {
  // Probing comes before the key, so an unsupported version is reported even when the credentials
  // are missing or the key file is invalid.
  const auto version = keepass::probe_keepass_version(source);
  if (!version) return fail(api_errors::corrupt_import);
  if (version->kind == keepass::KeePassVersion::Kind::Kdb1 || version->kind == keepass::KeePassVersion::Kind::Kdbx2) {
    return fail(api_errors::unsupported_import_version);
  }
  auto key = build_key(options);
  if (!key) return fail(key.error());
  // Folder structure is kept unless the request says otherwise.
  KeePassImportContext walk(items::now_timestamp(context.now), options.keep_folder_structure.value_or(true),
                            context.random);
  if (auto s = open_and_walk(source, std::move(*key), options.key_file.has_value(), walk, context); !s)
    return fail(s.error());
  if (walk.items.empty()) return fail(api_errors::no_importable_entries);

  ImportBatch batch;
  batch.items = std::move(walk.items);
  batch.folders = std::move(walk.folders);
  batch.attachments = std::move(walk.attachments);
  // One row per current entry; history versions travel inside their item and are not counted. Each
  // item is added, so both counters are equal and the others stay zero.
  batch.total_rows = batch.items.size();
  batch.imported = batch.items.size();
  batch.deduplicate = false;
  return batch;
}

}  // namespace tolvane::imports
