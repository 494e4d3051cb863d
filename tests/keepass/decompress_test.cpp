/*
 * Both ways of taking in database content, copying it plain and expanding it from gzip, are held
 * to one output limit with one error text. The tests stand on either side of that limit, then
 * check that expansion stops as soon as the limit is passed, and that damaged input is reported in
 * zlib's words instead of as an overrun. The gzip input is built by shared fixtures, some of it
 * byte by byte so that it can be broken at a chosen place.
 */
#include "keepass/format/decompress.hpp"

#include <gtest/gtest.h>

#include "keepass/gzip_fixtures.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
// 64 * 1024 * 1024, written out so that the expected value does not follow a change in the code
// under test.
constexpr std::size_t kLimit = 67'108'864;

TEST(CopyLimited, AcceptsUpToTheLimitInclusive) {
  // One buffer serves both cases: its first kLimit bytes are just allowed, and the whole is one
  // byte too long.
  const Bytes over(kLimit + 1, 7);
  auto ok = copy_limited(std::span(over).first(kLimit));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), kLimit);
  auto e = copy_limited(over);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "Tolvane KeePass expanded data exceeds the 64 MiB limit");
  EXPECT_EQ(e.error().kind, KeePassIoError::Kind::InvalidData);
}

TEST(GunzipLimited, RoundTripsAndEmptyMember) {
  Bytes text(100'000);
  // i * 31 repeats every 256 bytes, but the shifted part changes every 128: byte 0 is 0 and byte
  // 256 is 2. Blocks lost or swapped would therefore show.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  auto out = gunzip_limited(test::gzip_member(text));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_TRUE(std::equal(out->begin(), out->end(), text.begin(), text.end()));

  // An empty member still has a header and trailer and is valid, unlike input of no bytes at all,
  // which is refused further down.
  auto empty = gunzip_limited(test::gzip_member({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(GunzipLimited, ExactlyTheLimitIsAcceptedOneMoreIsNot) {
  auto at = gunzip_limited(test::gzip_zeros(kLimit));
  ASSERT_TRUE(at.ok()) << at.error().message;
  EXPECT_EQ(at->size(), kLimit);
  auto over = gunzip_limited(test::gzip_zeros(kLimit + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "Tolvane KeePass expanded data exceeds the 64 MiB limit");
}

TEST(GunzipLimited, OneGibibyteBombStopsAtTheLimit) {
  const auto bomb = test::gzip_zeros(std::uint64_t{1} << 30);
  // The compressed form stays below 2 MiB, so the refusal has to come from counting output, not
  // from the size of the input.
  ASSERT_LT(bomb.size(), std::size_t{2} << 20);
  auto out = gunzip_limited(bomb);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "Tolvane KeePass expanded data exceeds the 64 MiB limit");
}

TEST(GunzipLimited, NeverInflatesPastLimitPlusOne) {
  // 65 MiB of valid zeros, then corrupt deflate data. A reader that went on
  // past 67,108,865 bytes would meet the corruption (within 1 MiB) and report
  // zlib's error instead of the overrun.
  auto run = test::zero_run(std::uint64_t{65} << 20);
  test::GzBytes gz;
  test::append_gzip_header(gz);
  gz.insert(gz.end(), run.body.begin(), run.body.end());
  // With every bit set, the next block header reads as type 3 at whatever bit offset the zeros
  // end.
  gz.insert(gz.end(), 64, 0xFF);  // block type 3: invalid
  auto out = gunzip_limited(gz);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "Tolvane KeePass expanded data exceeds the 64 MiB limit");

  // The same corruption within the limit is reported as zlib's error.
  auto small = test::zero_run(std::uint64_t{1} << 20);
  test::GzBytes gz_small;
  test::append_gzip_header(gz_small);
  gz_small.insert(gz_small.end(), small.body.begin(), small.body.end());
  gz_small.insert(gz_small.end(), 64, 0xFF);
  auto err = gunzip_limited(gz_small);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "invalid block type");
}

TEST(GunzipLimited, MalformedStreamsGiveZlibErrorsNotTheOverrun) {
  Bytes text(5000, 'x');
  const auto good = test::gzip_member(text);
  Bytes truncated_trailer(good.begin(), good.end() - 3);
  Bytes truncated_body(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  // The trailer is eight bytes, the CRC and then the length, four each. Index size - 8 is the
  // first CRC byte and size - 1 the last length byte, so each copy breaks one check; cutting three
  // bytes leaves the CRC whole and the length incomplete.
  Bytes bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes bad_length = good;
  bad_length[bad_length.size() - 1] ^= 1;
  const std::string xml = "<?xml version=\"1.0\"?><KeePassFile/>";
  struct Case {
    const char* name;
    Bytes input;
    std::string message;
  } cases[] = {
      {"plain XML", Bytes(xml.begin(), xml.end()), "incorrect header check"},
      {"empty input", {}, "unexpected end of file"},
      {"truncated trailer", truncated_trailer, "unexpected end of file"},
      {"truncated body", truncated_body, "unexpected end of file"},
      {"CRC mismatch", bad_crc, "incorrect data check"},
      {"length mismatch", bad_length, "incorrect length check"},
  };
  for (const auto& c : cases) {
    auto out = gunzip_limited(c.input);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().message, c.message) << c.name;
  }
}

TEST(GunzipLimited, ReadsTheFirstMemberOnly) {
  const Bytes a{'a', 'b', 'c'}, b{'d', 'e'};
  auto gz = test::gzip_member(a);
  const auto second = test::gzip_member(b);
  // Standard gzip tools would expand the joined members to "abcde". Here reading ends after the
  // first, and the bytes behind it are neither expanded nor an error.
  gz.insert(gz.end(), second.begin(), second.end());
  auto out = gunzip_limited(gz);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(Bytes(out->begin(), out->end()), a);
}

}  // namespace
}  // namespace tolvane::keepass
