// sync.review and sync.resolve leave no payload of either copy in the memory
// they release: each copy's item carries a password of its own, and what the
// requesting thread gives back meanwhile is searched for both.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/sync_test_support.hpp"
#include "probe/released_memory.hpp"

namespace tolvane::platform {
namespace {

using namespace sync_test;

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kLocalSecret = "sync-probe-local-password:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kRemoteSecret = "sync-probe-remote-password:zyxwvutsrqponmlkjihgfedcba9876543210";

std::string probed(const std::function<std::string()>& operation) {
  std::string reply;
  const testing::ReleasedBytes released = testing::released_during([&] { reply = operation(); });
  EXPECT_FALSE(released.overflowed());
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.holds(kLocalSecret)) << reply;
  EXPECT_FALSE(released.holds(kRemoteSecret)) << reply;
  return reply;
}

using SyncWipe = EmptyTableTest;

TEST_F(SyncWipe, ReviewAndResolveLeaveNoPayloadBehind) {
  SessionPair p;
  must("item.update", p.local,
       R"("itemId":"i1","item":{"name":"Mail","password":")" + std::string(kLocalSecret) + "\"}");
  save(p.local);
  must("item.update", p.remote,
       R"("itemId":"i2","item":{"name":"Bank","password":")" + std::string(kRemoteSecret) + "\"}");
  const std::string remote = save(p.remote);

  EXPECT_EQ(text_member(result_of(probed([&] { return review(p.local, remote); })), "relationship"), "merge-ready");
  const JsonValue merged = result_of(probed([&] { return resolve(p.local, remote, "{}"); }));
  ASSERT_NE(merged.find("changed"), nullptr);
  EXPECT_EQ(*merged.find("changed"), JsonValue(true));
  // Both secrets made it into the merged document.
  const std::string document = session_document(p.local);
  EXPECT_NE(document.find(kLocalSecret), std::string::npos);
  EXPECT_NE(document.find(kRemoteSecret), std::string::npos);
}

// A refused resolve (a conflict without a choice) gives back what it opened
// just as wiped.
TEST_F(SyncWipe, ARefusedResolveLeavesNoPayloadBehind) {
  SessionPair p;
  must("item.update", p.local,
       R"("itemId":"i1","item":{"name":"Mail","password":")" + std::string(kLocalSecret) + "\"}");
  save(p.local);
  must("item.update", p.remote,
       R"("itemId":"i1","item":{"name":"Mail","password":")" + std::string(kRemoteSecret) + "\"}");
  const std::string remote = save(p.remote);
  EXPECT_EQ(probed([&] { return resolve(p.local, remote, "{}"); }), kInvalidData);
}

}  // namespace
}  // namespace tolvane::platform
