// The session table: the limit, the handles, poisoning and its recovery, and
// randomness drawn before the lock.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/internal_fault.hpp"
#include "request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// Opens sessions directly and inspects the table under its guard, covering capacity, handle
// lookup, dirty counting and faults. A guard holds the lock for its whole scope, so the tests end
// that scope before they open another session or send a request. An exception that leaves a
// guard's scope poisons the table, and the next lock empties it and makes it usable again.
class SessionTable : public request_test::EmptyTableTest {};

// Accepts exactly 43 letters, digits, '-' or '_'. None of these needs escaping, so a handle can be
// pasted straight into a JSON request.
bool is_handle(std::string_view handle) {
  if (handle.size() != 43) return false;
  for (char c : handle) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST_F(SessionTable, HoldsThirtyTwoSessionsAndRefusesTheThirtyThird) {
  std::set<std::string> handles;
  for (int i = 0; i < 32; ++i) {
    const std::string handle = open_test_session("v" + std::to_string(i));
    EXPECT_TRUE(is_handle(handle)) << handle;
    handles.insert(handle);
  }
  // The set drops duplicates, so a size of 32 also proves that the handles differ.
  EXPECT_EQ(handles.size(), 32u);

  auto refused = open_session(make_session("one-too-many"), system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (ApiError{"session_limit", "Lock another vault before opening a new session"}));
  {
    SessionTableGuard table = lock_session_table();
    EXPECT_EQ(table.size(), 32u);
    for (const std::string& handle : handles) EXPECT_NE(table.find(handle), nullptr);
    // Closing succeeds once per handle. The freed place is what lets the last open below succeed.
    EXPECT_TRUE(table.close(*handles.begin()));
    EXPECT_FALSE(table.close(*handles.begin()));
  }
  EXPECT_TRUE(open_session(make_session("after-one-closed"), system_random_source()).ok());
}

TEST_F(SessionTable, FindsOnlyTheExactHandle) {
  const std::string handle = open_test_session();
  SessionTableGuard table = lock_session_table();
  EXPECT_NE(table.find(handle), nullptr);
  std::string other = handle;
  other[42] = other[42] == 'A' ? 'B' : 'A';
  // The misses are a changed last character, one character short, one too many, the empty handle,
  // and zero bytes of the right length.
  for (const std::string& miss : {other, handle.substr(0, 42), handle + "A", std::string(), std::string(43, '\0')}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
}

TEST_F(SessionTable, CountsNeverPersistedSessionsAsDirtyEvenAtRevisionZero) {
  open_test_session("unsaved");
  open_test_session("saved", 0);
  SessionTableGuard table = lock_session_table();
  EXPECT_EQ(table.count_dirty_sessions(), 1u);
}

TEST_F(SessionTable, AFaultWhileLockedPoisonsAndTheNextLockEmpties) {
  open_test_session("a");
  open_test_session("b");
  EXPECT_THROW(
      {
        SessionTableGuard table = lock_session_table();
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_EQ(open_session_count(), 0u);
  open_test_session("c");
  EXPECT_EQ(open_session_count(), 1u);  // recovered once, then an ordinary table
}

// Locking and unlocking inside a destructor that runs while a fault unwinds is
// not a fault under the lock.
TEST_F(SessionTable, ALockTakenDuringUnwindingDoesNotPoison) {
  open_test_session("a");
  struct LocksInDestructor {
    // The guard is created and destroyed while the exception is already in flight, so merely
    // asking whether one is active would wrongly poison the table.
    ~LocksInDestructor() { (void)lock_session_table().size(); }
  };
  EXPECT_THROW(
      {
        LocksInDestructor locks;
        throw std::runtime_error("fault elsewhere");
      },
      std::runtime_error);
  EXPECT_EQ(open_session_count(), 1u);
}

TEST_F(SessionTable, AFailingRandomSourceCannotPoisonTheTable) {
  const std::string kept = open_test_session("kept");
  request_test::FailingRandom broken;
  broken.fail_from(1);
  // The handle's random bytes are drawn before the lock is taken, so the exception passes no guard
  // and "kept" survives.
  EXPECT_THROW((void)open_session(make_session("new"), broken), InternalFault);
  // An operation that hands out a save token draws it before locking.
  request_test::RandomSourceHooks hooks(broken);
  std::string reply;
  {
    request_test::InstalledHooks installed(hooks);
    reply = request_test::send(request_test::request("vault.prepareSave", R"({"sessionHandle":")" + kept + R"("})"));
  }
  EXPECT_EQ(reply, request_test::error_reply("internal_failure", "The native bridge failed safely", ""));
  SessionTableGuard table = lock_session_table();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.find(kept), nullptr);
}

}  // namespace
}  // namespace tolvane::platform
