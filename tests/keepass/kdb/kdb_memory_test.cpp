// What opening a version-1 file gives back to the heap: no password, no master
// key and nothing of the decrypted body, whether the open succeeds or fails.
#include <gtest/gtest.h>

#include <optional>

#include "keepass/format/open_error.hpp"
#include "keepass/kdb/open_kdb.hpp"
#include "probe/released_memory.hpp"
#include "tests/keepass/kdb/kdb_fixture.hpp"
#include "tests/keepass/reader_context.hpp"

namespace tolvane::keepass {
namespace {

using test::Bytes;
using test::KdbContent;
using test::KdbSeal;

constexpr std::string_view kGroupName = "probe-group-name-0d6b2e91f4";
constexpr std::string_view kTitle = "probe-title-8a41c07e3d55";
// Written under the same field type as kEntryPassword and before it, so one entry receives two
// passwords. Both are searched for, as the earlier one must not linger either.
constexpr std::string_view kReplacedPassword = "probe-replaced-password-6f3b19d2";
constexpr std::string_view kEntryPassword = "probe-entry-password-5e2a7f10c4";
constexpr std::string_view kNotes = "probe-notes-b3f0a9d2e81c44a7";
constexpr std::string_view kAttachmentName = "probe-attachment-name-27c9e1";
constexpr std::string_view kAttachmentData = "probe-attachment-bytes-91c2d8b4";

// One group numbered 1 at level 0 and one entry that names group 1, matching the counts of 1 and 1
// set in the seal.
KdbContent secret_records() {
  KdbContent c;
  c.u32(1, 1).text(2, kGroupName).u16(8, 0).end();
  c.u32(2, 1)
      .text(4, kTitle)
      .text(7, kReplacedPassword)
      .text(7, kEntryPassword)
      .text(8, kNotes)
      .text(0x0D, kAttachmentName)
      .text(0x0E, kAttachmentData)
      .end();
  return c;
}

TEST(KdbMemory, NothingSecretIsReleasedOnSuccessOrFailure) {
  KdbSeal seal;
  seal.password = "probe-master-password-c5e8a0";
  seal.groups = 1;
  seal.entries = 1;
  const Bytes content = secret_records().bytes();
  KdbContent failing = secret_records();
  // No group has the number 99, so this record makes the open fail.
  failing.entry(99, "unknown group");  // read after the secret entry is made
  KdbSeal two = seal;
  // The header must announce the second entry: with a count of 1 the reader would stop after the
  // first and the open would succeed.
  two.entries = 2;
  KdbSeal wrong_hash = seal;
  // The key is right here, so the body decrypts properly and its plaintext is in memory when the
  // hash check refuses it.
  wrong_hash.content_hash = crypto::sha256(as_bytes("not the content"));

  struct Case {
    const char* name;
    Bytes file;
    std::string_view password;
    std::string expected;  // "" for success
  } cases[] = {
      {"success", test::seal_kdb(seal, content), seal.password, ""},
      {"record failure after the entry", test::seal_kdb(two, failing.bytes()), seal.password,
       "Invalid group ID: Some(99)"},
      {"content hash differs", test::seal_kdb(wrong_hash, content), seal.password, "Incorrect key"},
      {"wrong password", test::seal_kdb(seal, content), "probe-wrong-password-1b7d", "Incorrect key"},
  };
  for (const auto& c : cases) {
    KdbSeal used = seal;
    used.password = std::string(c.password);
    // Derived from the password this case opens with, so the wrong-password case looks for the key
    // that attempt produces. It is computed before the probe runs, which keeps the helper's own
    // freed blocks out of the search.
    const auto master = test::kdb_master_key(used);
    const KeePassKey key = keepass_key_with_password(KeePassKey{}, c.password);
    std::optional<Result<KeePassDatabase, KeePassOpenError>> result;
    // The result is declared outside the lambda, so the opened database is still alive when the
    // probe ends and only blocks released by the open itself are searched.
    const auto released =
        testing::released_during([&] { result.emplace(open_kdb(c.file, key, test::reader_context())); });
    ASSERT_TRUE(result.has_value());
    if (c.expected.empty()) {
      ASSERT_TRUE(result->ok()) << c.name << ": " << format_keepass_open_error(result->error());
    } else {
      ASSERT_FALSE(result->ok()) << c.name;
      EXPECT_EQ(format_keepass_open_error(result->error()), c.expected) << c.name;
    }
    // Without any recorded block the searches below would pass while proving nothing; the same
    // holds for a probe that overflowed and lost some.
    EXPECT_GT(released.blocks(), 0u) << c.name;
    EXPECT_FALSE(released.overflowed()) << c.name;
    EXPECT_FALSE(released.holds(c.password)) << c.name;
    EXPECT_FALSE(released.holds(master)) << c.name;
    // Each secret is searched for in every case, so the failing opens are held to the same rule as
    // the successful one.
    for (std::string_view secret :
         {kGroupName, kTitle, kReplacedPassword, kEntryPassword, kNotes, kAttachmentName, kAttachmentData}) {
      EXPECT_FALSE(released.holds(secret)) << c.name << ": " << secret;
    }
  }
}

}  // namespace
}  // namespace tolvane::keepass
