// No block that expat gives back holds the key file's text: neither a block it
// frees nor the old block of one it grows or shrinks. Every block released
// while an operation runs is kept by the released-memory probe and searched
// afterwards.
#include "keepass/format/expat_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "keepass/format/key.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::string_view kMarker = "expat-block-marker:9f3c1e7a5b2d";

TEST(ExpatMemory, BlocksGoBackWithoutTheirContent) {
  const XML_Memory_Handling_Suite& suite = wiping_expat_memory();
  struct Case {
    const char* name;
    std::size_t resize_to;  // 0: freed
  } cases[] = {{"freed", 0}, {"grown", 4096}, {"shrunk", 8}};
  for (const auto& c : cases) {
    void* block = suite.malloc_fcn(kMarker.size() + 16);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, kMarker.data(), kMarker.size());
    void* moved = nullptr;
    const auto released = testing::released_during([&] {
      if (c.resize_to == 0) {
        suite.free_fcn(block);
      } else {
        moved = suite.realloc_fcn(block, c.resize_to);
      }
    });
    EXPECT_EQ(released.blocks(), 1u) << c.name;
    EXPECT_FALSE(released.holds(kMarker)) << c.name;
    if (moved != nullptr) {
      // The content moves with the block, as far as it fits.
      const std::size_t kept = std::min(c.resize_to, kMarker.size());
      EXPECT_EQ(std::string_view(static_cast<const char*>(moved), kept), kMarker.substr(0, kept)) << c.name;
      suite.free_fcn(moved);
    }
  }
}

TEST(ExpatMemory, KeyFileTextIsNotLeftInReleasedMemory) {
  // The marker in the data text (base64) and in an attribute value; the text
  // is long enough that expat grows its buffers while it reads. The comment's
  // ill-formed UTF-8 makes the reading go through a copy of the file. The
  // texts are built in zeroing strings, so that no block the test itself let
  // go of holds the marker.
  SecureString plain(kMarker);
  plain.append(200'000, 'k');
  const std::string data = base64_encode(as_bytes(plain.view()));
  SecureString file("<?xml version=\"1.0\"?>\n<!-- \xFF --><KeyFile><Meta><Version>1.0</Version></Meta><Key>");
  for (std::string_view piece : {std::string_view("<Data Hash=\""), kMarker, std::string_view("\">"),
                                 std::string_view(data), std::string_view("</Data></Key></KeyFile>")}) {
    file.append(piece);
  }
  SecureBytes component;
  const auto released =
      testing::released_during([&] { component = keepass_key_file_component(as_bytes(file.view())); });
  EXPECT_FALSE(released.overflowed());
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.holds(kMarker));
  EXPECT_FALSE(released.holds(data.substr(0, 64)));
  EXPECT_EQ(component.size(), kMarker.size() + 200'000);
}

}  // namespace
}  // namespace tolvane::keepass
