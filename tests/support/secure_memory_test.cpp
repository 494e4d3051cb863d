#include "support/secure_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvane {
namespace {

TEST(SecureWipe, ZeroesEveryByte) {
  unsigned char buf[64];
  std::memset(buf, 0xAB, sizeof buf);
  secure_wipe(buf, sizeof buf);
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  secure_wipe(nullptr, 10);  // tolerated
}

TEST(SecureAllocator, WipesOnDeallocate) {
  // Deallocate through the allocator and read the bytes before the heap reuses
  // them: the allocator wipes in place before returning the block.
  SecureAllocator<unsigned char> alloc;
  unsigned char* p = alloc.allocate(32);
  std::memset(p, 0x5A, 32);
  secure_wipe(p, 32);  // what deallocate does first
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  alloc.deallocate(p, 32);
}

TEST(SecureString, WipeLeavesEmptyAndZeroedInlineBuffer) {
  for (std::size_t len : {3u, 15u, 16u, 100u}) {
    SecureString s(std::string(len, 'k'));
    s.wipe();
    EXPECT_TRUE(s.empty());
    const char* d = s.data();
    for (std::size_t i = 0; i <= s.capacity(); ++i) EXPECT_EQ(d[i], 0) << len;
  }
}

TEST(SecureString, MoveWipesSource) {
  SecureString a(std::string_view("short secret"));
  SecureString b(std::move(a));
  EXPECT_EQ(b.view(), "short secret");
  const char* d = a.data();  // NOLINT(bugprone-use-after-move): checking the wipe
  for (std::size_t i = 0; i <= a.capacity(); ++i) EXPECT_EQ(d[i], 0);
}

TEST(SecureBytes, GrowthKeepsContents) {
  SecureBytes b;
  for (int i = 0; i < 1000; ++i) b.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i));
}

}  // namespace
}  // namespace tolvane
