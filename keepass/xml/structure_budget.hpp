#pragma once
// The structure budget of a KeePass XML document: its size, and six counters
// kept over its tags. A document that breaks it is refused whatever else it
// holds.

#include <cstddef>
#include <string_view>

namespace tolvane::keepass {

inline constexpr std::size_t kMaxXmlDocumentBytes = 67'108'864;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlElements = 1'000'000;
inline constexpr std::size_t kMaxXmlGroups = 100'000;
inline constexpr std::size_t kMaxXmlEntries = 100'000;
inline constexpr std::size_t kMaxOpenXmlGroups = 128;
inline constexpr std::size_t kMaxOpenXmlEntries = 16;

class XmlStructureBudget {
 public:
  // A start tag with that local name (expat reports an empty-element tag as
  // a start and an end: it nests for the moment between the two, within the
  // same limits). False, and nothing counted, when the tag breaks the budget.
  bool open(std::string_view local) noexcept {
    const std::size_t g = local == "Group" ? 1 : 0;
    const std::size_t e = local == "Entry" ? 1 : 0;
    if (depth_ + 1 > kMaxXmlDepth || elements_ + 1 > kMaxXmlElements || groups_ + g > kMaxXmlGroups ||
        entries_ + e > kMaxXmlEntries || open_groups_ + g > kMaxOpenXmlGroups ||
        open_entries_ + e > kMaxOpenXmlEntries) {
      return false;
    }
    ++elements_;
    groups_ += g;
    entries_ += e;
    ++depth_;
    open_groups_ += g;
    open_entries_ += e;
    return true;
  }

  // An end tag with that local name; no counter goes below zero.
  void close(std::string_view local) noexcept {
    if (depth_ > 0) --depth_;
    if (local == "Group" && open_groups_ > 0) --open_groups_;
    if (local == "Entry" && open_entries_ > 0) --open_entries_;
  }

 private:
  std::size_t depth_ = 0, elements_ = 0, groups_ = 0, entries_ = 0, open_groups_ = 0, open_entries_ = 0;
};

}  // namespace tolvane::keepass
