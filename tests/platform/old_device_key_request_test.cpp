// vault.unlock of a format-3 file deletes the old automatic device key file
// of that vault from LOCALAPPDATA (here a scratch folder) before the password
// is tried, and the reply never depends on how the removal went.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "authenticators/old_device_key.hpp"
#include "platform/request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// Runs vault.unlock against a private folder tree that stands in for LOCALAPPDATA, and checks both
// the reply and what is left at the key file's path. SetUp builds the tree, points the variable at
// it, and asks vault.inspect for the vaultId, from which the path is derived. The tests then put a
// file or a folder there before unlocking. TearDown empties the tree from the inside out and
// restores the variable.
class OldDeviceKeyAtUnlock : public request_test::EmptyTableTest {
 protected:
  void SetUp() override {
    EmptyTableTest::SetUp();
    // An unset variable leaves saved_ empty, so TearDown unsets it again instead of setting an
    // empty text. The value is copied because the setenv below may invalidate the pointer.
    if (const char* saved = std::getenv("LOCALAPPDATA")) saved_ = saved;
    root_ = ::testing::TempDir() + "old-key-unlock-" + std::to_string(::getpid());
    // Parents come first because mkdir makes one level at a time; back() must stay the folder that
    // holds the key files.
    folders_ = {root_, root_ + "/Tolvane", root_ + "/Tolvane/device-identities",
                root_ + "/Tolvane/device-identities/v1"};
    for (const std::string& dir : folders_) ::mkdir(dir.c_str(), 0700);
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    const JsonValue inspected = result_of(send(request(
        "vault.inspect", R"({"encryptedVault":)" + json_literal(request_test::test_vault_text().view()) + "}")));
    key_file_ = authenticators::device_key_file_name(folders_.back(), text_member(inspected, "vaultId")).value();
  }
  // One test leaves a file at the path and the other a folder, so both unlink and rmdir are tried;
  // the call that does not fit simply fails.
  void TearDown() override {
    ::unlink(key_file_.c_str());
    ::rmdir(key_file_.c_str());
    for (auto dir = folders_.rbegin(); dir != folders_.rend(); ++dir) ::rmdir(dir->c_str());
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    EmptyTableTest::TearDown();
  }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // request runs.
  void place_key_file() const { std::ofstream(key_file_) << "old device key"; }
  bool key_file_exists() const { return ::access(key_file_.c_str(), F_OK) == 0; }
  static std::string unlock(std::string_view password) {
    return send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(request_test::test_vault_text().view()) +
                                            R"(,"password":")" + std::string(password) + "\"}"));
  }

  std::optional<std::string> saved_;
  std::string root_;
  std::vector<std::string> folders_;
  std::string key_file_;
};

TEST_F(OldDeviceKeyAtUnlock, GoesBeforeThePasswordIsTried) {
  place_key_file();
  ASSERT_TRUE(key_file_exists());
  EXPECT_EQ(unlock("wrong"), error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
  // The password was refused, yet the file is gone: the removal cannot depend on a successful
  // unlock.
  EXPECT_FALSE(key_file_exists());
  place_key_file();
  EXPECT_NE(text_member(result_of(unlock("pw")), "sessionHandle"), "<absent>");
  EXPECT_FALSE(key_file_exists());
  // Another vault's key file stays.
  const std::string other = *authenticators::device_key_file_name(folders_.back(), "AAECAwQFBgcICQoLDA0ODw");
  { std::ofstream(other) << "another vault's key"; }
  EXPECT_NE(text_member(result_of(unlock("pw")), "sessionHandle"), "<absent>");
  EXPECT_EQ(::access(other.c_str(), F_OK), 0);
  ::unlink(other.c_str());
}

TEST_F(OldDeviceKeyAtUnlock, AFailedRemovalChangesNoReply) {
  // A folder stands where the file would be: the system refuses to delete it.
  ASSERT_EQ(::mkdir(key_file_.c_str(), 0700), 0);
  EXPECT_NE(text_member(result_of(unlock("pw")), "sessionHandle"), "<absent>");
  EXPECT_EQ(unlock("wrong"), error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
  // No usable folder at all.
  ::unsetenv("LOCALAPPDATA");
  EXPECT_NE(text_member(result_of(unlock("pw")), "sessionHandle"), "<absent>");
  ::setenv("LOCALAPPDATA", "relative/folder", 1);
  EXPECT_NE(text_member(result_of(unlock("pw")), "sessionHandle"), "<absent>");
  // The three unlocks with the right password each left a session open; the wrong one added none.
  EXPECT_EQ(request_test::open_session_count(), 3u);
}

}  // namespace
}  // namespace tolvane::platform
