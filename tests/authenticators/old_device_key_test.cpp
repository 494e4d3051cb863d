// Removal of the old automatic device key file: named by the SHA-256 of the
// vault id's text, found under LOCALAPPDATA, and refused without a usable
// folder or id.

#include "authenticators/old_device_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvane::authenticators {
namespace {

// 22 characters long; the next test refuses ids that are shorter, longer or end differently.
constexpr std::string_view kVaultId = "AAECAwQFBgcICQoLDA0ODw";

TEST(OldDeviceKey, FileNameIsTheDigestOfTheIdText) {
  // sha256("AAECAwQFBgcICQoLDA0ODw"), computed outside with sha256sum.
  EXPECT_EQ(device_key_file_name("/d", kVaultId),
            "/d/5d2611d5a4dd2b40b277dfdb5ecf5b49819150d7d5c62f4eef960cb0c24db20c.dpapi");
  // Length alone does not decide: the last two ids have 22 characters like kVaultId but end in x
  // or = instead of w.
  for (std::string_view bad :
       {"", "AAECAwQFBgcICQoLDA0OD", "AAECAwQFBgcICQoLDA0ODwA", "AAECAwQFBgcICQoLDA0ODx", "AAECAwQFBgcICQoLDA0OD="}) {
    EXPECT_EQ(device_key_file_name("/d", bad), std::nullopt) << bad;
  }
}

class OldDeviceKeyRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests change LOCALAPPDATA for the whole process, so the old value is copied before a
    // setenv can invalidate the pointer.
    const char* saved = std::getenv("LOCALAPPDATA");
    if (saved != nullptr) saved_ = saved;
    root_ = ::testing::TempDir() + "old-device-key-" + std::to_string(::getpid());
    folder_ = root_ + "/Tolvane/device-identities/v1";
    // mkdir makes one level at a time, so parents come before children.
    for (const std::string& dir : {root_, root_ + "/Tolvane", root_ + "/Tolvane/device-identities", folder_}) {
      ::mkdir(dir.c_str(), 0700);
    }
  }
  void TearDown() override {
    // No saved value means the variable was not set, which differs from being set to an empty
    // string.
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    // Children first, since rmdir takes only empty folders; a test must therefore clear folder_
    // before it ends.
    for (const std::string& dir : {folder_, root_ + "/Tolvane/device-identities", root_ + "/Tolvane", root_}) {
      ::rmdir(dir.c_str());
    }
  }
  std::optional<std::string> saved_;
  std::string root_;
  std::string folder_;
};

TEST_F(OldDeviceKeyRemoval, DeletesTheFileAndAcceptsOneAlreadyGone) {
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  const std::string file = *device_key_file_name(folder_, kVaultId);
  { std::ofstream(file) << "old"; }
  // Without this check, a wrong file name would let the absence test below pass for nothing.
  ASSERT_EQ(::access(file.c_str(), F_OK), 0);
  EXPECT_TRUE(remove_old_device_key(kVaultId).ok());
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  EXPECT_TRUE(remove_old_device_key(kVaultId).ok());
}

TEST_F(OldDeviceKeyRemoval, RefusesWithoutAUsableFolderOrId) {
  const CoreError refused =
      CoreError::invalid_input("Could not remove the old automatic device key; check local file permissions");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(remove_old_device_key(kVaultId).error(), refused);
  ::setenv("LOCALAPPDATA", "relative/folder", 1);
  EXPECT_EQ(remove_old_device_key(kVaultId).error(), refused);
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  // LOCALAPPDATA is usable again here, so only the id can cause the refusal.
  EXPECT_EQ(remove_old_device_key("not-an-id").error(), refused);
  // A name the system will not delete (a folder stands there).
  const std::string blocked = *device_key_file_name(folder_, kVaultId);
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  // A missing file counts as success, but a folder at that path must be reported as a failure.
  EXPECT_EQ(remove_old_device_key(kVaultId).error(), refused);
  ::rmdir(blocked.c_str());
}

}  // namespace
}  // namespace tolvane::authenticators
