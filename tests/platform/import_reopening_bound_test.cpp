// import.apply against the reopening bound, through the exported function.
// Imported attachments are sealed as attachment.add seals its own: a vault
// file that would grow past the bound is refused (invalid_input) and the
// session stays as it was, still saving, unlocking and reading its own
// attachments; an import within the bound lands and survives a save and an
// unlock. The import's quota measures the document alone, so an import
// without attachments may commit a document that the next save cannot hand
// out; that save is refused with the session intact and passes once the
// imported items are gone. Each case runs with the bound lowered through the
// request hooks; the first three also at the real bound (AtTheRealBound*, the
// release tree only), where about 62 MiB of attachments fill a small vault:
// the 64 MiB that the KeePass import's own limit allows never fits whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "keepass_attachment_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace keepass_attachment_test;

// Seeded bytes for attachment.add.
SecureBytes noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 draw(seed);
  SecureBytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(draw());
  return bytes;
}

// attachment.add of `bytes` to item i1: the new attachment's identifier.
std::string add_held_attachment(const std::string& handle, const SecureBytes& bytes) {
  const std::string reply =
      send(request("attachment.add", with_session(handle, R"("itemId":"i1","name":"held.bin","bytesBase64":")" +
                                                              base64_encode(bytes) + "\"")));
  return text_or(result_member(reply, "attachment"), "id");
}

// The oracle's options for its database without its own attachments but
// with an entry "Large N" for each pair (size, versions): an attachment of
// that size held by that many versions of the entry.
std::string large_options(const std::vector<std::pair<std::size_t, int>>& large) {
  std::string list;
  for (const auto& [size, versions] : large) {
    list += std::string(list.empty() ? "" : ",") + "[" + std::to_string(size) + "," + std::to_string(versions) + "]";
  }
  return R"({"attachments":false,"large_attachments":[)" + list + "]}";
}

// The attachments held before the import: their identifiers and bytes.
struct Held {
  std::vector<std::string> ids;
  std::vector<SecureBytes> bytes;
};

Held hold(const std::string& handle, const std::vector<std::size_t>& sizes) {
  Held held;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    held.bytes.push_back(noise(sizes[i], static_cast<std::uint32_t>(i + 1)));
    held.ids.push_back(add_held_attachment(handle, held.bytes.back()));
  }
  return held;
}

void expect_held_readable(const std::string& handle, const Held& held) {
  for (std::size_t i = 0; i < held.ids.size(); ++i) {
    const std::optional<SecureBytes> read = read_attachment(handle, "i1", held.ids[i]);
    ASSERT_TRUE(read.has_value()) << held.ids[i];
    EXPECT_TRUE(*read == held.bytes[i]) << held.ids[i];
  }
}

// An import refused at the bound: the session as it was, and still saving,
// unlocking and reading what it held.
void expect_refused_leaving_the_session(const std::string& handle, const Bytes& file, const Held& held) {
  const std::string before = snapshot(handle);
  EXPECT_EQ(send(import_request(handle, file)), kInvalidData);
  EXPECT_EQ(snapshot(handle), before);
  expect_held_readable(handle, held);
  const std::string saved = saved_text(handle);
  ASSERT_NE(saved, "<absent>");
  const std::string reopened = unlock_handle(saved);
  ASSERT_NE(reopened, "<absent>");
  expect_held_readable(reopened, held);
}

// An import that lands, then a save, an unlock and the imported attachments
// read in the reopened session against the oracle.
void expect_import_survives_save_and_unlock(const std::string& handle, const Bytes& file, const JsonValue& want) {
  const std::string reply = send(import_request(handle, file));
  ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply.substr(0, 300);
  const std::vector<std::string> ids = imported_ids(reply);
  const std::string saved = saved_text(handle);
  ASSERT_NE(saved, "<absent>");
  const std::string reopened = unlock_handle(saved);
  ASSERT_NE(reopened, "<absent>");
  const JsonArray& entries = *want.as_array();
  ASSERT_EQ(ids.size(), entries.size());
  std::size_t read = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const JsonValue item = revealed_item(reopened, ids[i]);
    const JsonValue* listed = item.find("attachments");
    const JsonArray& expected = *entries[i].find("attachments")->as_array();
    ASSERT_EQ(listed == nullptr ? 0 : listed->as_array()->size(), expected.size());
    for (std::size_t a = 0; a < expected.size(); ++a) {
      const std::optional<SecureBytes> bytes =
          read_attachment(reopened, ids[i], text_or(listed->as_array()->at(a), "id"));
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(sha256_hex(*bytes), std::string(expected[a].as_array()->at(1).as_string()->view()));
      ++read;
    }
  }
  EXPECT_GT(read, 0u);
}

using ImportReopeningBound = EmptyTableTest;

// ---- the bound lowered ----

// The attachment size of the cases with the bound lowered.
constexpr std::size_t kSmall = 20'000;

TEST_F(ImportReopeningBound, AttachmentsPastTheBoundAreRefusedAndTheSessionKept) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, large_options({{kSmall, 3}, {1, 1}}));
  ASSERT_FALSE(file.empty());
  for (const std::vector<std::size_t>& held_sizes :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{7'000, 5'000}}) {
    SCOPED_TRACE(held_sizes.size());
    lock_session_table().close_all();
    // The size the file would take, from a twin session the import lands in.
    const std::string twin = unlock();
    hold(twin, held_sizes);
    ASSERT_EQ(service_test::member(send(import_request(twin, file)), "changed"), "true");
    const std::size_t needed = file_size(twin);

    const std::string handle = unlock();
    const Held held = hold(handle, held_sizes);
    ASSERT_LT(file_size(handle) + 4 * kSmall, needed);
    ReopeningBoundHooks bound(ReopeningBound{needed - 2 * kSmall});
    expect_refused_leaving_the_session(handle, file, held);
  }
}

TEST_F(ImportReopeningBound, AnImportWithinTheBoundLandsAndSurvivesSaveAndUnlock) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, large_options({{kSmall, 3}}));
  ASSERT_FALSE(file.empty());
  const JsonValue want = oracle(dir);
  const std::string twin = unlock();
  ASSERT_EQ(service_test::member(send(import_request(twin, file)), "changed"), "true");
  saved_text(twin);
  const std::size_t needed = file_size(twin);

  ReopeningBoundHooks bound(ReopeningBound{needed + 1'000});
  expect_import_survives_save_and_unlock(unlock(), file, want);
}

TEST_F(ImportReopeningBound, ADocumentPastTheBoundCommitsAndItsSaveWaitsForRoom) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, R"({"attachments":false})");
  ASSERT_FALSE(file.empty());
  const std::string twin = unlock();
  saved_text(twin);
  const std::size_t before = file_size(twin);
  ASSERT_EQ(service_test::member(send(import_request(twin, file)), "changed"), "true");
  saved_text(twin);
  const std::size_t after = file_size(twin);
  ASSERT_LT(before + 2'000, after);

  const std::string handle = unlock();
  ReopeningBoundHooks bound(ReopeningBound{(before + after) / 2});
  // No attachment to seal: the import's quota is the document's, and the
  // commit goes through.
  const std::string reply = send(import_request(handle, file));
  ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply;
  const std::string state = snapshot(handle);
  const std::string prepare = request("vault.prepareSave", with_session(handle));
  EXPECT_EQ(send(prepare), kInvalidData);
  EXPECT_EQ(snapshot(handle), state);

  // Without the imported items the same session saves, and the text reopens.
  std::string ids;
  for (const std::string& id : imported_ids(reply)) ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
  ASSERT_EQ(send(request("item.trash", with_session(handle, R"("itemIds":[)" + ids + "]"))).find("error"),
            std::string::npos);
  ASSERT_EQ(send(request("item.purge", with_session(handle, R"("itemIds":[)" + ids + "]"))).find("error"),
            std::string::npos);
  const std::string saved = saved_text(handle);
  ASSERT_NE(saved, "<absent>");
  EXPECT_NE(unlock_handle(saved), "<absent>");
}

// ---- at the real bound ----

TEST_F(ImportReopeningBound, AtTheRealBound64MiBIntoAnEmptyVaultAreRefused) {
  // 22,369,621 bytes held by three versions and one byte more: the 64 MiB the
  // KeePass import allows at most.
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, large_options({{22'369'621, 3}, {1, 1}}));
  ASSERT_FALSE(file.empty());
  expect_refused_leaving_the_session(unlock(), file, {});
}

TEST_F(ImportReopeningBound, AtTheRealBound25MiBIntoAVaultHolding45MiBAreRefused) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, large_options({{26'214'400, 1}}));
  ASSERT_FALSE(file.empty());
  const std::string handle = unlock();
  const Held held = hold(handle, {26'214'400, 20'971'520});
  ASSERT_EQ(held.ids.size(), 2u);
  expect_refused_leaving_the_session(handle, file, held);
}

TEST_F(ImportReopeningBound, AtTheRealBoundAnImportWithinItLandsAndSurvivesSaveAndUnlock) {
  // About 57 MiB: three versions holding 20,000,000 bytes each.
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, large_options({{20'000'000, 3}}));
  ASSERT_FALSE(file.empty());
  expect_import_survives_save_and_unlock(unlock(), file, oracle(dir));
}

}  // namespace
}  // namespace tolvane::platform
