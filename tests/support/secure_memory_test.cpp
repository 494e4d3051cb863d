#include "support/secure_memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <vector>

namespace tolvane {
namespace {

TEST(SecureWipe, ZeroesEveryByte) {
  unsigned char buf[64];
  std::memset(buf, 0xAB, sizeof buf);
  secure_wipe(buf, sizeof buf);
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  secure_wipe(nullptr, 10);  // tolerated
}

// Every block freed while a probe is armed is checked for leftover bytes.
namespace probe {
thread_local bool armed = false;
thread_local int dirty_frees = 0;
void inspect(const void* p, std::size_t n) {
  if (!armed || p == nullptr) return;
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) {
      ++dirty_frees;
      return;
    }
  }
}
template <class Fn>
int dirty_frees_during(Fn&& fn) {
  dirty_frees = 0;
  armed = true;
  fn();
  armed = false;
  return dirty_frees;
}
}  // namespace probe

TEST(SecureAllocator, EveryReleasedBufferIsZeroIncludingGrowth) {
  auto fill = [](auto& container) {
    for (int i = 0; i < 5000; ++i) container.push_back(static_cast<typename std::decay_t<decltype(container)>::value_type>('a' + i % 26));
  };
  // The probe itself must see what an ordinary container leaves behind.
  EXPECT_GT(probe::dirty_frees_during([&] {
              std::vector<char> plain;
              fill(plain);
            }),
            0);
  EXPECT_EQ(probe::dirty_frees_during([&] {
              SecureBytes bytes;
              fill(bytes);
              SecureString text;
              fill(text);
              SecureString copy = text;
              copy += text;  // grows
            }),
            0);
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

// Allocation routed through malloc so that delete can inspect each block before freeing it.
void operator delete(void* p, std::size_t n) noexcept {
  tolvane::probe::inspect(p, n);
  std::free(p);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) tolvane::probe::inspect(p, malloc_usable_size(p));
  std::free(p);
}
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
