// A KeePass document on any bytes, read into a database by the XML stage and
// walked into the import's items and folders: no fault, the counters and the
// attachment payloads agree with what was made, and every folder and item
// passes the vault's rules.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz/import_fuzz_checks.hpp"
#include "import/keepass_walk.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/xml/stage.hpp"
#include "tests/import/import_test_support.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20'000) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto cipher = keepass::make_inner_stream_cipher(keepass::KeePassInnerStream::ChaCha20, key);
  auto db = keepass::parse_kdbx_xml(input, {}, cipher);
  if (!db) return 0;
  imports::testing::SequenceRandom random;
  auto context =
      std::make_unique<imports::KeePassImportContext>(imports::testing::kFixedNowText, size % 2 == 0, random);
  if (!imports::walk_keepass_database(*db, *context)) return 0;
  fuzz::check(context->items.size() == db->entries.size() || db->meta.recycle_bin_enabled == true);
  fuzz::check(!context->folders.empty());
  for (const JsonValue& folder : context->folders) fuzz::check(core::check_vault_folder(folder).ok());
  for (const JsonValue& item : context->items) fuzz::check_imported_item(item);
  std::uint64_t bytes = 0;
  for (const imports::ImportAttachment& a : context->attachments) bytes += a.data.size();
  fuzz::check(bytes == context->attachment_bytes);
  return 0;
}
