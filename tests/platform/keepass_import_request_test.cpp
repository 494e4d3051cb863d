// import.apply of KeePass databases written by pykeepass, through the
// exported function: the items revealed and the folders listed afterwards
// against pykeepass's own reading of the file, with keepFolderStructure true,
// false and absent; imported one-time codes against oathtool. Imported
// attachments: keepass_attachment_import_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass_attachment_support.hpp"
#include "probe/released_memory.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"
#include "support/codec.hpp"
#include "support/random_source.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using namespace keepass_attachment_test;

// Each test writes its own database, opens a session, sends import.apply and judges the reply
// together with what the session then holds. One compares whole items, one compares generated
// codes at fixed times, and one lets the session's revision change midway, to check the error
// reply and the memory released during the request. RevisionMovingRandom belongs to that last
// test, which installs it through hooks around a single send.
TEST(KeePassImportRequest, RevealedItemsAndFoldersMatchPykeepassReading) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/python3"));
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, R"({"attachments":false})");
  ASSERT_FALSE(file.empty());
  const JsonValue want = oracle(dir);
  // A fresh session for each option: expect_import_matches wants no duplicates, and exactly one
  // folder in all when folders are dropped, so leftovers of an earlier pass would upset it.
  for (const std::string_view option : {R"(,"keepFolderStructure":true)", R"(,"keepFolderStructure":false)", ""}) {
    SCOPED_TRACE(option);
    const std::string handle = open_with("[]");
    // Only the option spelling out "false" drops the folders; the empty one holds no "false"
    // either, so an absent member is expected to keep them.
    expect_import_matches(handle, send(import_request(handle, file, option)), want,
                          option.find("false") == std::string_view::npos);
  }
}

TEST(KeePassImportRequest, ImportedCodesAgreeWithOathtool) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/oathtool"));
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, R"({"attachments":false,"version":3})");
  ASSERT_FALSE(file.empty());
  const std::string handle = open_with("[]");
  const std::string reply = send(import_request(handle, file));
  ASSERT_EQ(member(reply, "changed"), "true") << reply;
  struct Case {
    std::string name, secret, algorithm;
    int digits, period;
  };
  // The rows are what oathtool is given, so an algorithm, digit count or period lost in the import
  // shows as a different code. The second row departs from the usual SHA1, 6 and 30 in all three.
  const Case cases[] = {
      {"With issuer", "JBFHX9CSUMMI2IFV", "SHA1", 6, 30},
      {"Without issuer", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "SHA256", 8, 60},
      {"Bare secret", "JBFHX9CSUMMI2IFV", "SHA1", 6, 30},
  };
  std::map<std::string, std::string> ids;
  for (const std::string& id : imported_ids(reply)) ids[text_or(revealed_item(handle, id), "name")] = id;
  for (const Case& c : cases) {
    ASSERT_TRUE(ids.count(c.name)) << c.name;
    // 59 is the last second of step 1 at a period of 30 (59 / 30 = 1) and still in step 0 at 60,
    // so rounding up or a wrong period changes the code.
    for (const std::uint64_t at : {std::uint64_t{59}, std::uint64_t{1'111'111'109}, std::uint64_t{2'000'000'000}}) {
      const std::string code =
          send(request("totp.generate", with_session(handle, R"("itemId":")" + ids[c.name] + R"(","atUnixSeconds":)" +
                                                                 std::to_string(at) + R"(,"reveal":"userVisible")")));
      const auto oath =
          tolvane::test::run_tool("/usr/bin/oathtool --totp=" + c.algorithm + " -d " + std::to_string(c.digits) +
                                  " -s " + std::to_string(c.period) + " -b -N @" + std::to_string(at) + " " + c.secret);
      ASSERT_TRUE(oath);
      EXPECT_EQ(member(code, "code"), "\"" + *oath + "\"") << c.name << " at " << at;
    }
  }
}

// The system's source, which at its first draw (made by the import's walk,
// outside the session lock) moves the session's revision on as another
// request's commit would.
class RevisionMovingRandom final : public RandomSource {
 public:
  explicit RevisionMovingRandom(std::string handle) : handle_(std::move(handle)) {}
  bool fill(std::span<std::uint8_t> out) noexcept override {
    // Only the first draw moves the revision. The table guard ends with this block, before the
    // system source is asked for bytes.
    if (!moved_) {
      moved_ = true;
      SessionTableGuard table = lock_session_table();
      if (VaultSession* session = table.find(handle_)) SessionAccess::set_revision(*session, session->revision() + 1);
    }
    return system_random_source().fill(out);
  }

 private:
  std::string handle_;
  bool moved_ = false;
};

TEST(KeePassImportRequest, AStaleSessionLeavesNothingOfTheDatabaseBehind) {
  const TempDir dir;
  // A long, distinctive password, since it is searched for in released memory, where a very short
  // one could turn up by chance.
  const Bytes file = pykeepass_database(dir, R"({"attachments":false,"password":"probe-password-4711"})");
  ASSERT_FALSE(file.empty());
  const std::string handle = open_with("[]");
  // Built before the watched stretch and alive after it, so this string's own buffer is not among
  // the released ones.
  const std::string sent = import_request(handle, file, "", "probe-password-4711");
  RevisionMovingRandom random(handle);
  RandomSourceHooks hooks(random);
  std::string reply;
  const tolvane::testing::ReleasedBytes released = tolvane::testing::released_during([&] {
    InstalledHooks installed(hooks);
    reply = send(sent);
  });
  EXPECT_EQ(reply, error_reply("stale_session", "The vault changed while importing; retry", "t-1"));
  // An overflowed record could lack some bytes, and the absences checked next would then prove
  // nothing.
  EXPECT_FALSE(released.overflowed());
  for (const char* secret : {"probe-password-4711", "s3cret \xC3\xBC", "newer-password", "JBFHX9CSUMMI2IFV",
                             "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "line1\nline2"}) {
    EXPECT_FALSE(released.holds(std::string_view(secret))) << secret;
  }
  EXPECT_EQ(document_text(handle).find("Mail"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::platform
