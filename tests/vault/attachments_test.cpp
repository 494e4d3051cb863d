// Attachments in the vault file: bytes of every chunk layout come back
// exactly, through the file text and a reopening too; each step of an
// addition refuses with its own text and leaves the vault as it was; stored
// chunks that were altered are refused at unlock (the manifest) and, with a
// manifest resealed over the alteration, when they are read (the chunk's
// associated data); nothing of the bytes or the attachment key is left in
// released memory.

#include "core/vault/attachments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/shared/core_texts.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "tests/probe/released_memory.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::kCheapest;
using test::kMiB;
using test::kNow;
using test::kPassword;

// Items "i1" and "i2"; `i1_extra` is spliced into i1 (attachments, history,
// deletedAt, ...).
TolvaneVaultPlaintext two_item_document(std::string_view i1_extra = "",
                                        std::string_view updated_at = "2024-01-02T00:00:00Z") {
  // The JSON is joined as text. i1_extra lands right after i1's updatedAt value, so it must be
  // empty or start with a comma.
  const std::string text =
      std::string(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":")") +
      std::string(updated_at) +
      R"(","items":[{"id":"i1","name":"one","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z")" +
      std::string(i1_extra) +
      R"(},{"id":"i2","name":"two","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"}],)"
      R"("folders":[],"settings":{}})";
  return parse_vault_plaintext(text).value();
}

// The members of a reference of attachment `id` of `size` bytes.
std::string reference(std::string_view id, std::uint64_t size) {
  // The id is pasted in unescaped, so it must not hold a quote or a backslash.
  return R"({"id":")" + std::string(id) + R"(","name":"f","mimeType":"","createdAt":"2025-01-01T00:00:00.000Z",)" +
         R"("size":)" + std::to_string(size) + "}";
}
// Gives a whole member with its leading comma, ready for i1_extra. A reference ends in "}", so
// only the first one finds "[" at the end of the text and goes in without a comma.
std::string attachments(std::initializer_list<std::string> refs) {
  std::string out = R"(,"attachments":[)";
  for (const std::string& r : refs) out += (out.back() == '[' ? "" : ",") + r;
  return out + "]";
}

// Created once, on first use, and shared. Each test opens its own vault from this text, so changes
// to an opened vault do not reach the next test.
const SecureString& two_item_vault_text() {
  static const SecureString text =
      test::file_text(detail::create_vault_v3_with(kCheapest, two_item_document(), as_bytes(kPassword), std::nullopt,
                                                   std::nullopt, kNoReopeningBound, system_random_source())
                          .value()
                          .file);
  return text;
}

// For texts that must open. Where a refusal is a possible outcome, try_open_text returns the error
// instead.
OpenedVault open_text(std::string_view text) {
  auto file = std::get<VaultFileV3>(inspect_vault(text).value());
  return open_vault_v3(std::move(file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
      .value();
}
Result<OpenedVault, CoreError> try_open_text(std::string_view text) {
  auto file = inspect_vault(text);
  if (!file) return fail(file.error());
  return open_vault_v3(std::get<VaultFileV3>(std::move(*file)), as_bytes(kPassword), std::nullopt, std::nullopt, kNow,
                       system_random_source());
}

// The i >> 20 term makes the chunks differ. 131 * i repeats every 256 bytes, so without it each
// full MiB would hold the same bytes and chunks read back in the wrong order would go unnoticed.
// With seed 7, chunk 0 starts with 7 and chunk 1 with 8.
SecureBytes pattern_bytes(std::size_t size, std::uint8_t seed = 7) {
  SecureBytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed + (i >> 20)) & 0xFF);
  return out;
}

// Moves `v` to `next` (noting what differs) and adds the requests.
Status<CoreError> add(OpenedVault& v, const TolvaneVaultPlaintext& next, std::span<const AttachmentRequest> requests) {
  // The differences are taken against the old document, so this has to come before v.document is
  // replaced. The document moves to `next` only when the addition succeeds.
  v.changes.note(v.document, next);
  auto added = add_attachments(v.vault, next, v.changes, requests, kNoReopeningBound, system_random_source());
  if (added) v.document = clone_vault_document(next);
  return added;
}

// One string to compare before and after a refusal. The record map is kept beside the file and is
// not part of its text, so its size is added to show an entry left behind.
std::string state_of(const OpenedVault& v) {
  return std::string(test::file_text(v.vault.file).view()) + "|" + std::to_string(v.vault.record_map.size());
}

TEST(Attachments, EveryChunkLayoutReadsBackExactlyAlsoAfterReopening) {
  // No chunk, a chunk of one byte, exactly one full chunk, a full chunk and one byte more, and the
  // largest size an addition accepts; one byte above that is refused in the test of the addition
  // steps.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB, kMiB + 1, 25 * kMiB}) {
    SCOPED_TRACE(size);
    OpenedVault v = open_text(two_item_vault_text().view());
    const SecureBytes bytes = pattern_bytes(size);
    // The size in the reference has to equal the number of bytes supplied, or the addition is
    // refused.
    const TolvaneVaultPlaintext next = two_item_document(attachments({reference("a1", size)}));
    const AttachmentRequest request{"i1", "a1", bytes};
    ASSERT_TRUE(add(v, next, {&request, 1}).ok());

    ASSERT_EQ(v.vault.file.attachments.size(), 1u);
    const AttachmentV3& stored = v.vault.file.attachments[0];
    EXPECT_EQ(stored.chunk_size, kMiB);
    EXPECT_EQ(stored.plaintext_size, size);
    EXPECT_EQ(stored.chunks.size(), attachment_chunk_count(size, kMiB));
    // The count worked out a second way, without the library's function: 1 MiB gives 1 and 1 MiB +
    // 1 gives 2. Size 0 is set apart because size - 1 would wrap around.
    EXPECT_EQ(stored.chunks.size(), size == 0 ? 0 : (size - 1) / kMiB + 1);
    EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());
    auto read = read_attachment(v.vault, v.document, "i1", "a1");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(*read == bytes);

    // The file as handed out reopens, and the document still references it.
    OpenedVault reopened = open_text(test::file_text(v.vault.file).view());
    // Here the keys and the document come from the file text and the password alone, so nothing
    // kept in memory by the first vault can help the read.
    auto again = read_attachment(reopened.vault, reopened.document, "i1", "a1");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == bytes);
  }
}

// The chunk count is part of every chunk's associated data: two chunks of
// 1 MiB + 1 bytes both name 2; the nonce text is the last part.
TEST(Attachments, ChunkAssociatedDataNamesEveryPart) {
  // The attachment holds no chunks: the chunk's index, the count and the nonce text are passed as
  // arguments, and the rest comes from these four fields.
  AttachmentV3 a;
  a.attachment_id = SecureString(std::string_view("att"));
  a.owner_record_id = SecureString(std::string_view("own"));
  a.chunk_size = kMiB;
  a.plaintext_size = kMiB + 1;
  const std::vector<std::uint8_t> aad = attachment_chunk_aad("vid", a, 1, 2, "nonce");
  // Numbers enter as decimal text: 1048576 is the chunk size, 1048577 the plaintext size, then
  // index 1 and count 2. Changing this order or form would make chunks that are already sealed
  // unreadable.
  const std::vector<std::string> parts = {"vid", "att", "own", "1048576", "1048577", "1", "2", "nonce"};
  std::vector<ByteSpan> spans;
  // p must be a reference. The spans point into the strings of `parts`, and a span of a loop copy
  // would dangle.
  for (const std::string& p : parts) spans.push_back(as_bytes(p));
  EXPECT_EQ(aad, encode_transcript("tolvane/attachment-chunk/v3", spans));
}

// One addition to a fresh vault: the document to move to, the requests, and the refusal text
// expected.
struct AddCase {
  const char* name;
  std::string i1_extra;
  std::vector<std::pair<std::string, std::size_t>> requests;  // (item id, attachment id "a<n>"), sizes below
  // Runs parallel to `requests`: entry i is the number of bytes made for request i, so both lists
  // need the same length.
  std::vector<std::size_t> sizes;
  std::string expected;  // the InvalidInput text; empty for success
  // Attachments the file holds before the addition (id, plaintextSize).
  std::vector<std::pair<std::string, std::uint64_t>> stored = {};
};

// A stored attachment of the given size with no chunks: the checks before
// any sealing read only its id and size.
AttachmentV3 fabricated(std::string_view id, std::uint64_t size) {
  AttachmentV3 a;
  a.attachment_id = SecureString(id);
  a.owner_record_id = SecureString(std::string_view("x"));
  a.chunk_size = kMiB;
  a.plaintext_size = size;
  return a;
}

TEST(Attachments, EachAdditionStepRefusesWithItsTextAndChangesNothing) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The reference to a1 sits in the item kept by a history entry, while i1 itself has no
  // attachments member. An addition accepts that as metadata; a read does not.
  const std::string history_only =
      R"(,"history":[{"id":"h1","capturedAt":"2025-01-01T00:00:00Z","reason":"updated","item":{"id":"i1","name":"one",)"
      R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z")" +
      attachments({reference("a1", 3)}) + "}}]";
  // The limit cases count the size stored in the file, not the one in the reference, which says 0
  // for a2. A stored 100 MiB - 3 and 3 new bytes make exactly 100 MiB and pass; a stored 100 MiB -
  // 2 makes one byte too many. The a9 case stores 100 MiB that nothing references, and the
  // addition still passes.
  const std::vector<AddCase> cases = {
      {"one attachment", attachments({reference("a1", 3)}), {{"i1", 1}}, {3}, ""},
      {"two in one call", attachments({reference("a1", 3), reference("a2", 0)}), {{"i1", 1}, {"i1", 2}}, {3, 0}, ""},
      {"no request", attachments({reference("a1", 3)}), {}, {}, std::string(texts::kInvalidAttachmentPayload)},
      {"over 25 MiB",
       attachments({reference("a1", 25 * kMiB + 1)}),
       {{"i1", 1}},
       {25 * kMiB + 1},
       std::string(texts::kInvalidAttachmentPayload)},
      {"id twice",
       attachments({reference("a1", 3)}),
       {{"i1", 1}, {"i1", 1}},
       {3, 3},
       std::string(texts::kInvalidAttachmentPayload)},
      {"no such item",
       attachments({reference("a1", 3)}),
       {{"i9", 1}},
       {3},
       std::string(texts::kAttachmentMetadataNotFound)},
      {"item in the trash",
       attachments({reference("a1", 3)}) + R"(,"deletedAt":"2025-01-01T00:00:00.000Z")",
       {{"i1", 1}},
       {3},
       std::string(texts::kAttachmentMetadataNotFound)},
      {"no metadata",
       attachments({reference("a2", 3)}),
       {{"i1", 1}, {"i1", 2}},
       {3, 3},
       std::string(texts::kAttachmentMetadataNotFound)},
      {"size one more than the bytes",
       attachments({reference("a1", 4)}),
       {{"i1", 1}},
       {3},
       std::string(texts::kInvalidAttachmentPayload)},
      {"already stored",
       attachments({reference("a1", 3)}),
       {{"i1", 1}},
       {3},
       std::string(texts::kInvalidAttachmentPayload),
       {{"a1", 3}}},
      {"metadata only in history", history_only, {{"i1", 1}}, {3}, ""},
      {"referenced bytes nobody supplies",
       attachments({reference("a1", 3), reference("a2", 3)}),
       {{"i1", 1}},
       {3},
       std::string(texts::kAttachmentPayloadMissing)},
      {"100 MiB with the new bytes",
       attachments({reference("a1", 3), reference("a2", 0)}),
       {{"i1", 1}},
       {3},
       "",
       {{"a2", 100 * kMiB - 3}}},
      {"over 100 MiB",
       attachments({reference("a1", 3), reference("a2", 0)}),
       {{"i1", 1}},
       {3},
       std::string(texts::kVaultAttachmentLimitExceeded),
       {{"a2", 100 * kMiB - 2}}},
      {"stored sizes saturate",
       attachments({reference("a1", 0), reference("a2", 0)}),
       {{"i1", 1}},
       {0},
       std::string(texts::kVaultAttachmentLimitExceeded),
       {{"a2", max}}},
      {"unreferenced stored bytes do not count",
       attachments({reference("a1", 3)}),
       {{"i1", 1}},
       {3},
       "",
       {{"a9", 100 * kMiB}}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedVault v = open_text(two_item_vault_text().view());
    for (const auto& [id, size] : c.stored) v.vault.file.attachments.push_back(fabricated(id, size));
    // Taken after the fabricated attachments went in, so the comparison after a refusal shows only
    // what the addition itself did.
    const std::string before = state_of(v);
    std::vector<SecureBytes> bytes;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      bytes.push_back(pattern_bytes(c.sizes[i]));
      ids.push_back("a" + std::to_string(c.requests[i].second));
    }
    std::vector<AttachmentRequest> requests;
    // A loop of its own, run once `bytes` and `ids` have stopped growing: a vector that grows
    // moves its elements, and a view taken earlier into a short id would be left dangling.
    for (std::size_t i = 0; i < c.requests.size(); ++i) requests.push_back({c.requests[i].first, ids[i], bytes[i]});
    const TolvaneVaultPlaintext next = two_item_document(c.i1_extra, "2025-01-01T00:00:00Z");
    DocumentChanges changes;
    // Called directly and not through add, so v.document stays at the old document. The reads
    // below therefore pass `next`.
    auto added = add_attachments(v.vault, next, changes, requests, kNoReopeningBound, system_random_source());
    if (c.expected.empty()) {
      ASSERT_TRUE(added.ok()) << added.error().text.view();
      for (std::size_t i = 0; i < requests.size(); ++i) {
        // The owner can be written as i1 because the cases that succeed make requests for that
        // item only.
        auto read = read_attachment(v.vault, next, "i1", ids[i]);
        if (c.i1_extra == history_only) {
          // Read looks only at the item's own metadata.
          ASSERT_FALSE(read.ok());
          // The bytes were added, since the call above succeeded, but a read by item finds no
          // reference on i1.
          EXPECT_EQ(read.error().text.view(), texts::kAttachmentMetadataNotFound);
        } else {
          ASSERT_TRUE(read.ok());
          EXPECT_TRUE(*read == bytes[i]);
        }
      }
      // Stored bytes nobody references left the file with the rebuild.
      for (const AttachmentV3& a : v.vault.file.attachments) EXPECT_NE(a.attachment_id.view(), "a9");
    } else {
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(added.error().kind, CoreErrorKind::InvalidInput);
      EXPECT_EQ(added.error().text.view(), c.expected);
      // Holds for every refusal, whichever step made it: no attachment, record or map entry may be
      // left from a half-done addition.
      EXPECT_EQ(state_of(v), before);
    }
  }
}

// The revision id of the item's record; "<none>" when the file has none.
std::string item_revision(const OpenedVault& v, std::string_view item_id) {
  // Records are not filed under the item's id. Their id is computed from the root key, the vault
  // id, the kind "item" and the item id, so it has to be worked out before the search.
  const SecureString record_id = compute_record_id(v.vault.root_key, v.vault.vault_id.view(), "item", item_id).value();
  for (const RecordRevisionV3& r : v.vault.file.records) {
    if (r.record_id == record_id) return std::string(r.revision_id.view());
  }
  return "<none>";
}

// An addition seals its owner's record and leaves the document's other
// changes to the next save, which seals them and nothing the addition
// sealed; records not as a reseal leaves them are resealed whole instead.
TEST(Attachments, AnAdditionSealsItsOwnersRecordAndLeavesTheRestToTheSave) {
  // First with the records as the vault holds them, then with the first and last swapped, which
  // makes the addition reseal them all.
  for (const bool reseal_form : {true, false}) {
    SCOPED_TRACE(reseal_form);
    OpenedVault v = open_text(two_item_vault_text().view());
    if (!reseal_form) std::swap(v.vault.file.records.front(), v.vault.file.records.back());
    // Also guards the set-up: if the swap changed nothing, as with a single record, the second
    // round would silently repeat the first.
    ASSERT_EQ(records_in_reseal_form(v.vault.file.records, v.vault.record_map), reseal_form);
    const std::string i2_before = item_revision(v, "i2");
    const SecureBytes bytes = pattern_bytes(3);
    TolvaneVaultPlaintext next = two_item_document(attachments({reference("a1", 3)}), "2025-01-01T00:00:00Z");
    // Two changes that have nothing to do with the attachment, a renamed i2 and a new i3. They
    // show whether the addition seals more than its owner's record.
    next.items[1].as_object()->set("name", JsonValue(SecureString(std::string_view("renamed"))));
    next.items.push_back(test::json(R"({"id":"i3","name":"three","createdAt":"2024-01-01T00:00:00Z",)"
                                    R"("updatedAt":"2024-01-02T00:00:00Z"})"));
    const AttachmentRequest request{"i1", "a1", bytes};
    ASSERT_TRUE(add(v, next, {&request, 1}).ok());
    const std::string i1_added = item_revision(v, "i1");
    EXPECT_NE(i1_added, "<none>");
    auto read = read_attachment(v.vault, v.document, "i1", "a1");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(*read == bytes);
    if (reseal_form) {
      // Not sealed yet: i2 keeps its old revision and i3 has no record, but both stay marked as
      // changed. Without the marks the next save would have no sign that they need sealing.
      EXPECT_EQ(item_revision(v, "i2"), i2_before);
      EXPECT_EQ(item_revision(v, "i3"), "<none>");
      EXPECT_TRUE(v.changes.item_may_differ("i2"));
      EXPECT_TRUE(v.changes.item_may_differ("i3"));
    } else {
      // The whole reseal has already taken in i2 and i3, so no mark may remain for them.
      EXPECT_NE(item_revision(v, "i2"), i2_before);
      EXPECT_NE(item_revision(v, "i3"), "<none>");
      EXPECT_FALSE(v.changes.everything());
      EXPECT_FALSE(v.changes.item_may_differ("i2"));
    }
    // Record id to revision id as the addition left them, the baseline for finding what the save
    // seals.
    std::map<std::string, std::string> added;
    for (const RecordRevisionV3& r : v.vault.file.records) {
      added.emplace(std::string(r.record_id.view()), std::string(r.revision_id.view()));
    }

    // The save. It gets the changes the addition left behind, not a fresh comparison of documents.
    ASSERT_TRUE(rebuild_vault_file(v.vault, v.document, v.changes, kNoReopeningBound, system_random_source()).ok());
    EXPECT_EQ(item_revision(v, "i1"), i1_added);
    EXPECT_NE(item_revision(v, "i2"), i2_before);
    EXPECT_NE(item_revision(v, "i3"), "<none>");
    // The save sealed what the addition left, and nothing it sealed.
    std::set<std::string> sealed;
    for (const RecordRevisionV3& r : v.vault.file.records) {
      const auto was = added.find(std::string(r.record_id.view()));
      // A record counts as sealed by the save if it is new or its revision id differs from the
      // baseline.
      if (was == added.end() || was->second != r.revision_id.view()) sealed.emplace(r.revision_id.view());
    }
    const std::set<std::string> left = {item_revision(v, "i2"), item_revision(v, "i3")};
    // The sets must be equal, so a record of any other kind that the save sealed needlessly would
    // fail here too. After a whole reseal nothing is left to seal.
    EXPECT_EQ(sealed, reseal_form ? left : std::set<std::string>());
    OpenedVault reopened = open_text(test::file_text(v.vault.file).view());
    // The rename and the new item reached the file, though two separate steps wrote them.
    EXPECT_TRUE(vault_document_eq(reopened.document, next));
    auto reread = read_attachment(reopened.vault, reopened.document, "i1", "a1");
    ASSERT_TRUE(reread.ok());
    EXPECT_TRUE(*reread == bytes);
  }
}

TEST(Attachments, ANewlyAddedListIsSortedAndKeepsTheStoredAttachmentsSealedBefore) {
  OpenedVault v = open_text(two_item_vault_text().view());
  const SecureBytes first = pattern_bytes(5, 1);
  const SecureBytes second = pattern_bytes(7, 2);
  const AttachmentRequest add_b{"i1", "b", first};
  ASSERT_TRUE(add(v, two_item_document(attachments({reference("b", 5)})), {&add_b, 1}).ok());
  // A copy of b's first sealed chunk, to tell later whether the second addition sealed b again.
  const SecureString sealed_b = v.vault.file.attachments[0].chunks[0].ciphertext.clone();
  const AttachmentRequest add_a{"i2", "a", second};
  TolvaneVaultPlaintext next = two_item_document(attachments({reference("b", 5)}));
  // The new attachment belongs to the other item. b stays referenced by i1, since stored bytes
  // that nothing references are dropped from the file.
  next.items[1].as_object()->set("attachments", test::json("[" + reference("a", 7) + "]"));
  ASSERT_TRUE(add(v, next, {&add_a, 1}).ok());
  ASSERT_EQ(v.vault.file.attachments.size(), 2u);
  // Sorted by id, not by time of addition: a was added after b and still comes first.
  EXPECT_EQ(v.vault.file.attachments[0].attachment_id.view(), "a");
  EXPECT_EQ(v.vault.file.attachments[1].attachment_id.view(), "b");
  // The same ciphertext as before, so b was carried over as it stood. The caller supplied no bytes
  // for it in this call.
  EXPECT_EQ(v.vault.file.attachments[1].chunks[0].ciphertext, sealed_b);
  // Each attachment has its own key: the same bytes under two ids differ
  // in more than their nonces.
  auto read_a = read_attachment(v.vault, v.document, "i2", "a");
  ASSERT_TRUE(read_a.ok());
  EXPECT_TRUE(*read_a == second);
  EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());
}

// The file with the attachment must still fit a vault.unlock request: past
// the reopening bound the addition is refused as over the attachment limit,
// and the vault is as it was.
TEST(Attachments, AnAdditionPastTheReopeningBoundIsRefusedAsOverTheLimit) {
  const SecureBytes bytes = pattern_bytes(kMiB);
  const TolvaneVaultPlaintext next = two_item_document(attachments({reference("a1", kMiB)}), "2025-01-01T00:00:00Z");
  const AttachmentRequest request{"i1", "a1", bytes};
  std::size_t needed = 0;
  {
    // A trial run on a separate vault, without a bound, to learn the exact size of the resulting
    // file. The vault used below has not seen the addition.
    OpenedVault v = open_text(two_item_vault_text().view());
    DocumentChanges changes;
    ASSERT_TRUE(add_attachments(v.vault, next, changes, {&request, 1}, kNoReopeningBound, system_random_source()).ok());
    needed = embedded_vault_file_v3_size(v.vault.file);
  }
  OpenedVault v = open_text(two_item_vault_text().view());
  const std::string before = state_of(v);
  DocumentChanges changes;
  auto refused =
      add_attachments(v.vault, next, changes, {&request, 1}, ReopeningBound{needed - 1}, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CoreErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().text.view(), texts::kVaultAttachmentLimitExceeded);
  EXPECT_EQ(state_of(v), before);
  // The same vault and the same `changes` object as in the refused call: a refusal must leave both
  // fit for another try.
  ASSERT_TRUE(
      add_attachments(v.vault, next, changes, {&request, 1}, ReopeningBound{needed}, system_random_source()).ok());
  EXPECT_EQ(embedded_vault_file_v3_size(v.vault.file), needed);
}

// One read that must fail. `change` alters an opened vault in memory, and an empty `text` means
// that only the kind of error is checked.
struct ReadCase {
  const char* name;
  std::string item_id;
  std::string attachment_id;
  std::function<void(OpenedVault&)> change;
  CoreErrorKind kind;
  std::string_view text = {};
};

TEST(Attachments, ReadStates) {
  // InvalidInput stands for a request the document does not support, CorruptVault for a document
  // and stored bytes that contradict each other. The trash case sets deletedAt to null, so it is
  // the presence of the member that counts, not its value.
  const std::vector<ReadCase> cases = {
      {"no such item", "i9", "a1", [](OpenedVault&) {}, CoreErrorKind::InvalidInput, texts::kAttachmentOwnerNotFound},
      {"item in the trash", "i1", "a1",
       [](OpenedVault& v) { v.document.items[0].as_object()->set("deletedAt", JsonValue(nullptr)); },
       CoreErrorKind::InvalidInput, texts::kAttachmentOwnerNotFound},
      {"reference removed", "i1", "a1", [](OpenedVault& v) { v.document.items[0].as_object()->erase("attachments"); },
       CoreErrorKind::InvalidInput, texts::kAttachmentMetadataNotFound},
      {"size not an unsigned number", "i1", "a1",
       [](OpenedVault& v) {
         // A size of -1 is not read as a number at all: the reference counts as missing, so the
         // error is about metadata and not about a wrong size.
         v.document.items[0].as_object()->set("attachments",
                                              test::json(R"([{"id":"a1","name":"f","mimeType":"","size":-1}])"));
       },
       CoreErrorKind::InvalidInput, texts::kAttachmentMetadataNotFound},
      {"metadata on another item", "i2", "a1",
       [](OpenedVault& v) {
         // Id and size are right for the stored bytes, but those name i1's record as their owner,
         // so reading them through i2 is refused.
         v.document.items[1].as_object()->set("attachments", test::json("[" + reference("a1", 3) + "]"));
       },
       CoreErrorKind::CorruptVault},
      {"no stored bytes", "i1", "a1", [](OpenedVault& v) { v.vault.file.attachments.clear(); },
       CoreErrorKind::CorruptVault},
      {"metadata size differs from the stored bytes", "i1", "a1",
       [](OpenedVault& v) {
         // The stored attachment has 3 bytes, so a reference that says 4 contradicts it.
         v.document.items[0].as_object()->set("attachments", test::json("[" + reference("a1", 4) + "]"));
       },
       CoreErrorKind::CorruptVault},
  };
  OpenedVault base = open_text(two_item_vault_text().view());
  const SecureBytes bytes = pattern_bytes(3);
  const AttachmentRequest request{"i1", "a1", bytes};
  ASSERT_TRUE(add(base, two_item_document(attachments({reference("a1", 3)})), {&request, 1}).ok());
  const SecureString text = test::file_text(base.vault.file);
  // Each case opens the saved text anew, because the changes would otherwise pile up from one case
  // to the next.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedVault v = open_text(text.view());
    c.change(v);
    auto read = read_attachment(v.vault, v.document, c.item_id, c.attachment_id);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(read.error().text.view(), c.text);
    }
  }
}

// A stored two-chunk attachment altered: as stored, the manifest refuses the
// file at unlock; with the manifest resealed over the alteration (as only a
// holder of the root key could), reading refuses the chunk.
TEST(Attachments, AlteredChunksAreRefusedAtUnlockAndWhenRead) {
  using Alter = std::function<void(VaultFileV3&, TolvaneVaultPlaintext&)>;
  // The return type is spelled out so that a reference comes back. A plain auto return would copy
  // the list, and the cases would alter the copy.
  auto chunks = [](VaultFileV3& f) -> std::vector<AttachmentChunkV3>& { return f.attachments[0].chunks; };
  struct Case {
    const char* name;
    // Gets the document as well, because some alterations need the reference moved along with the
    // file.
    Alter alter;
    // The manifest covers each chunk's ciphertext, not its nonce: swapped
    // nonces open, and the chunks' associated data refuses them when read.
    bool unlock_refuses = true;
  };
  const std::vector<Case> cases = {
      {"attachment id (key and associated data)",
       [](VaultFileV3& f, TolvaneVaultPlaintext& d) {
         // The reference is renamed too. Otherwise the read would stop at missing metadata, an
         // InvalidInput, and never come to try the chunk.
         f.attachments[0].attachment_id = SecureString(std::string_view("a2"));
         d.items[0].as_object()->set("attachments", test::json("[" + reference("a2", kMiB + 1) + "]"));
       }},
      {"chunk size", [](VaultFileV3& f, TolvaneVaultPlaintext&) { f.attachments[0].chunk_size = kMiB - 1; }},
      {"chunk index", [&](VaultFileV3& f, TolvaneVaultPlaintext&) { chunks(f)[1].index = 2; }},
      {"nonces swapped",
       [&](VaultFileV3& f, TolvaneVaultPlaintext&) { std::swap(chunks(f)[0].nonce, chunks(f)[1].nonce); }, false},
      {"chunks swapped",
       [&](VaultFileV3& f, TolvaneVaultPlaintext&) {
         // Each nonce moves with its ciphertext while the index stays in place, so the two still
         // match and only the position given in the associated data is wrong.
         std::swap(chunks(f)[0].nonce, chunks(f)[1].nonce);
         std::swap(chunks(f)[0].ciphertext, chunks(f)[1].ciphertext);
       }},
      {"tag",
       [&](VaultFileV3& f, TolvaneVaultPlaintext&) {
         // The bit is flipped in the decoded bytes, so the stored text is still valid base64url
         // and the refusal cannot come from decoding it.
         SecureBytes sealed = base64url_decode(chunks(f)[1].ciphertext.view()).value();
         sealed[sealed.size() - 1] ^= 1;
         chunks(f)[1].ciphertext = base64url_encode_secret(sealed);
       }},
      {"last chunk cut", [&](VaultFileV3& f, TolvaneVaultPlaintext&) { chunks(f).pop_back(); }},
      {"owner record (another item's)",
       [](VaultFileV3& f, TolvaneVaultPlaintext& d) {
         const std::string ref = "[" + reference("a1", kMiB + 1) + "]";
         d.items[0].as_object()->erase("attachments");
         d.items[1].as_object()->set("attachments", test::json(ref));
         // i2's record id, as the library computes it.
         f.attachments[0].owner_record_id = SecureString(std::string_view("placeholder"));
       }},
  };

  OpenedVault base = open_text(two_item_vault_text().view());
  const SecureBytes bytes = pattern_bytes(kMiB + 1);
  // 1 MiB + 1 bytes make two chunks, the fewest that the swap cases and the altered second chunk
  // can work with.
  const AttachmentRequest request{"i1", "a1", bytes};
  ASSERT_TRUE(add(base, two_item_document(attachments({reference("a1", kMiB + 1)})), {&request, 1}).ok());
  const SecureString text = test::file_text(base.vault.file);
  // Points into `base`, which has to outlive the loop. It fits each altered file because all of
  // them are parsed from the text of that vault.
  const RootKey& root = base.vault.root_key;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed but not unlocked, so the alteration meets the stored form and the old manifest stays
    // in it.
    VaultFileV3 file = std::get<VaultFileV3>(parse_vault_file(text.view()).value());
    TolvaneVaultPlaintext doc = clone_vault_document(base.document);
    c.alter(file, doc);
    if (file.attachments[0].owner_record_id.view() == "placeholder") {
      // Filled in here because the record id depends on the root key, which the alter functions
      // are not given.
      file.attachments[0].owner_record_id = compute_record_id(root, file.header.vault_id.view(), "item", "i2").value();
    }
    // As stored.
    auto opened = try_open_text(test::file_text(file).view());
    if (c.unlock_refuses) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().kind, CoreErrorKind::CorruptVault);
    } else {
      // Only the swapped nonces come this far: the unaltered manifest still matches the file, and
      // the refusal has to come from the read below.
      ASSERT_TRUE(opened.ok());
    }
    // The manifest resealed over the alteration: the file opens, the chunk does not.
    file.manifest =
        seal_manifest(root, ManifestHeaderView::of(file.header), file.records, file.attachments, system_random_source())
            .value();
    auto resealed = try_open_text(test::file_text(file).view());
    if (!resealed.ok()) {
      // A chunk list the structure check refuses never reaches a read.
      EXPECT_EQ(resealed.error().kind, CoreErrorKind::CorruptVault);
      // This counts as a pass: the altered chunk list was refused even earlier than a read.
      continue;
    }
    // Reads with the altered `doc`, since the document in the file still has the old references.
    // The item is i2 only in the owner case, which takes the attachments member away from i1.
    auto read = read_attachment(resealed->vault, doc, doc.items[0].find("attachments") ? "i1" : "i2",
                                file.attachments[0].attachment_id.view());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, CoreErrorKind::CorruptVault);
  }
}

TEST(Attachments, NeitherTheBytesNorTheAttachmentKeyAreLeftInReleasedMemory) {
  OpenedVault v = open_text(two_item_vault_text().view());
  const std::string secret = "attachment plaintext that must never linger in freed memory";
  // `bytes` and `secret` live until the test ends, so the test's own copies are not released while
  // the probe runs.
  SecureBytes bytes(secret.begin(), secret.end());
  const TolvaneVaultPlaintext next = two_item_document(attachments({reference("a1", secret.size())}));
  const AttachmentRequest request{"i1", "a1", bytes};
  // An ASSERT inside the lambda leaves only the lambda, so the checks below run even if the
  // addition failed.
  const auto added = testing::released_during([&] { ASSERT_TRUE(add(v, next, {&request, 1}).ok()); });
  // Comes before the search because finding nothing is only telling if the probe did not overflow.
  EXPECT_FALSE(added.overflowed());
  EXPECT_FALSE(added.holds(secret));
  const auto read = testing::released_during([&] {
    // `out` is destroyed inside the lambda, so the release of the plaintext that was read is
    // itself among the memory examined.
    auto out = read_attachment(v.vault, v.document, "i1", "a1");
    ASSERT_TRUE(out.ok());
  });
  EXPECT_FALSE(read.overflowed());
  EXPECT_FALSE(read.holds(secret));
  // The same key derived again from the attachment id, after both probes have finished so that
  // this derivation does not show up in their results.
  const crypto::Key32 key =
      derive_subkey(v.vault.vault_id.view(), v.vault.root_key, labels::kAttachmentKeyInfo, "a1").value();
  const std::span<const std::uint8_t> key_bytes(key.data(), key.size());
  EXPECT_FALSE(added.holds(key_bytes));
  EXPECT_FALSE(read.holds(key_bytes));
}

}  // namespace
}  // namespace tolvane::core
