/*
 * Checks that secret containers leave no trace in memory they give up. The released-memory probe
 * runs an operation and examines the blocks freed during it, and it is also tried on ordinary
 * vectors to show that it can see leftovers. Wiped and moved-from strings are instead read
 * directly, because an inline buffer is part of the object and not a heap block the probe could
 * see released.
 */
#include "support/secure_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "probe/released_memory.hpp"

namespace tolvane {
namespace {

// Secrets copy only on purpose, through clone(); moving is free of failure.
static_assert(!std::is_copy_constructible_v<SecureBytes> && !std::is_copy_assignable_v<SecureBytes>);
static_assert(!std::is_copy_constructible_v<SecureString> && !std::is_copy_assignable_v<SecureString>);
static_assert(std::is_nothrow_move_constructible_v<SecureBytes> && std::is_nothrow_move_assignable_v<SecureBytes>);

TEST(SecureWipe, ZeroesEveryByte) {
  unsigned char buf[64];
  std::memset(buf, 0xAB, sizeof buf);
  secure_wipe(buf, sizeof buf);
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  secure_wipe(nullptr, 10);  // tolerated
}

TEST(SecureAllocator, EveryReleasedBufferIsZeroIncludingGrowth) {
  // Only letters are written, so a block whose content was not wiped cannot pass as zero; 5,000
  // steps force several reallocations.
  auto fill = [](auto& container) {
    for (int i = 0; i < 5000; ++i)
      container.push_back(static_cast<typename std::decay_t<decltype(container)>::value_type>('a' + i % 26));
  };
  // The probe itself must see what an ordinary container leaves behind.
  const auto plain = tolvane::testing::released_during([&] {
    std::vector<char> ordinary;
    fill(ordinary);
  });
  EXPECT_FALSE(plain.all_zero());
  const auto secure = tolvane::testing::released_during([&] {
    SecureBytes bytes;
    fill(bytes);
    SecureBytes bytes_copy = bytes.clone();
    bytes_copy.push_back('!');  // grows
    SecureString text;
    fill(text);
    SecureString copy = text.clone();
    copy += text;  // grows
  });
  // With no recorded block, all_zero() would prove nothing.
  EXPECT_GT(secure.blocks(), 0u);
  EXPECT_TRUE(secure.all_zero());
}

TEST(ReleasedMemoryProbe, StopsRecordingWhenTheOperationThrows) {
  EXPECT_THROW(tolvane::testing::released_during([] {
                 std::vector<char> dropped(64, 'x');
                 throw std::runtime_error("operation failed");
               }),
               std::runtime_error);
  // Releases after the failed run go to the heap only; the next run starts clean.
  { std::vector<char> later(64, 'y'); }
  const auto next = tolvane::testing::released_during([] { std::vector<char> zeroed(64, 0); });
  // Exactly one block: the 'x' and 'y' buffers from before must not be counted.
  EXPECT_EQ(next.blocks(), 1u);
  EXPECT_TRUE(next.all_zero());
}

TEST(SecureString, WipeLeavesEmptyAndZeroedInlineBuffer) {
  // libstdc++ keeps up to 15 characters in a string's inline buffer, so the lengths lie on both
  // sides of that limit.
  for (std::size_t len : {3u, 15u, 16u, 100u}) {
    SecureString s(std::string(len, 'k'));
    s.wipe();
    EXPECT_TRUE(s.empty());
    const char* d = s.data();
    // The string is empty by now, so this reads the storage beyond its size, up to the
    // terminator's place at capacity().
    for (std::size_t i = 0; i <= s.capacity(); ++i) EXPECT_EQ(d[i], 0) << len;
  }
}

TEST(SecureString, MoveWipesSource) {
  // A short string is moved by copying its characters, which would stay behind in the source
  // without a wipe.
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
