// What the Argon2 work area holds when it goes back to the OS. This program
// puts its own munmap in front of the C library's: while a test watches, every
// region of at least a given size that the test's thread unmaps is looked at
// just before it goes.
#include "support/crypto/argon2_work_area.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/crypto/argon2.hpp"

namespace {

struct Watch {
  std::size_t min_bytes = 0;
  std::size_t regions = 0;  // regions of at least min_bytes unmapped
  std::size_t dirty = 0;    // those of them holding a non-zero byte
};
thread_local Watch* t_watch = nullptr;

}  // namespace

extern "C" int munmap(void* region, std::size_t bytes) noexcept {
  using Unmap = int (*)(void*, std::size_t);
  static const auto next = reinterpret_cast<Unmap>(dlsym(RTLD_NEXT, "munmap"));
  if (Watch* w = t_watch; w != nullptr && region != nullptr && bytes >= w->min_bytes) {
    const auto* p = static_cast<const unsigned char*>(region);
    ++w->regions;
    if (std::any_of(p, p + bytes, [](unsigned char b) { return b != 0; })) ++w->dirty;
  }
  return next(region, bytes);
}

namespace tolvane::crypto {
namespace {

// Runs `operation` and reports the regions of at least `min_bytes` that this
// thread unmapped meanwhile.
template <class F>
Watch watch_unmapped(std::size_t min_bytes, F&& operation) {
  Watch w;
  w.min_bytes = min_bytes;
  t_watch = &w;
  operation();
  t_watch = nullptr;
  return w;
}

TEST(Argon2WorkArea, HoldsOnlyZerosWhenItGoesBack) {
  const std::vector<std::uint8_t> pwd(32, 0x5a), salt(16, 0x21);
  struct Case {
    Argon2Variant variant;
    std::uint32_t memory_kib, lanes;
    bool huge_pages;
  } cases[] = {
      {Argon2Variant::Argon2d, 64, 2, false},
      {Argon2Variant::Argon2id, 64, 1, true},
      {Argon2Variant::Argon2d, 3 * 1024 + 512, 4, true},  // rounded up to whole large pages
      {Argon2Variant::Argon2id, 3 * 1024 + 512, 4, false},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const Watch w = watch_unmapped(std::size_t{c.memory_kib} * 1024, [&] {
      ok = argon2_hash({c.variant, 0x13, c.memory_kib, 2, c.lanes, c.huge_pages}, pwd, salt, 32).ok();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(w.regions, 1u) << c.memory_kib << " KiB: the work area was unmapped once";
    EXPECT_EQ(w.dirty, 0u) << c.memory_kib << " KiB, huge pages " << c.huge_pages;
  }
}

// A libargon2 built without its own clearing leaves the area as the last pass
// wrote it; the release overwrites such an area before unmapping it.
TEST(Argon2WorkArea, ReleaseOverwritesAnAreaLeftUncleared) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t from, to;  // the written range
  } cases[] = {
      {"whole area", 64 * 1024, 0, 64 * 1024},
      {"first block only", 64 * 1024, 0, 1024},
      {"last block only", 64 * 1024, 63 * 1024, 64 * 1024},
      {"large-page area", (3u << 20) + 8192, 0, (3u << 20) + 8192},
      {"last block of a large-page area", (3u << 20) + 8192, (3u << 20) + 7168, (3u << 20) + 8192},
  };
  for (const auto& c : cases) {
    std::uint8_t* area = nullptr;
    ASSERT_EQ(allocate_argon2_work_area(&area, c.bytes), 0) << c.name;
    std::memset(area + c.from, 0xA7, c.to - c.from);
    const Watch w = watch_unmapped(c.bytes, [&] { release_argon2_work_area(area, c.bytes); });
    EXPECT_EQ(w.regions, 1u) << c.name;
    EXPECT_EQ(w.dirty, 0u) << c.name;
  }
}

}  // namespace
}  // namespace tolvane::crypto
