// What a hostile vault text costs in memory. A long array of junk where a
// list of records belongs must not make the reader set aside room for as
// many records as the array has elements: a record takes a hundred times
// the bytes of an element such as `[]`. Each case runs in a child process
// whose address space is capped a little above what parsing the text as a
// tree needs; a reader that allocates by the element count runs out there.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/vault_file/vault_file.hpp"
#include "support/json/json_tree.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif

namespace tolvane::core {
namespace {

#ifdef TOLVANE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kHeader =
    R"({"fileFormatVersion":3,"schemaVersion":3,"vaultId":"v","createdAt":"c","updatedAt":"u","cipherSuite":"s",)"
    R"("credentialWrap":["k",[3,65536,4,19],"s","","h","hs","c","n","t"],"devices":DEVICES})";

std::string file_text(const std::string& devices, const std::string& records, const std::string& attachments) {
  std::string header = kHeader;
  header.replace(header.find("DEVICES"), 7, devices);
  return R"({"header":)" + header + R"(,"records":)" + records + R"(,"attachments":)" + attachments +
         R"(,"manifest":["n","c"]})";
}

// `count` copies of `element`, comma-separated, in brackets.
std::string junk_array(const std::string& element, std::size_t count) {
  std::string out = "[";
  out.reserve(count * (element.size() + 1) + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In the child: cap the address space, check that the tree parse fits under
// the cap, then read the file, which must be refused without running out.
[[noreturn]] void read_under_cap(const std::string& text, std::size_t headroom) {
  const rlimit cap{address_space_in_use() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
  if (!parse_json_tree(text).ok()) std::_Exit(3);
  try {
    if (parse_vault_file(text).ok()) std::_Exit(4);
  } catch (...) {
    std::_Exit(5);
  }
  std::_Exit(0);
}

TEST(VaultFileAllocation, JunkListsCostNoMoreThanTheirText) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own mappings make an address-space cap meaningless";
  // One million elements: 3 MB of text and a tree that needs well under
  // 160 MB while it is built, where room for a million revisions or device
  // grants would take 250 MB and more on top of the finished tree.
  constexpr std::size_t kCount = 1'000'000;
  constexpr std::size_t kHeadroom = 160u << 20;
  const std::string junk = junk_array("[]", kCount);
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"records", file_text("[]", junk, "[]")},
      {"device grants", file_text(junk, "[]", "[]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(read_under_cap(c.text, kHeadroom), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tolvane::core
