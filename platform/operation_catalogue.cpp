/*
 * Builds, at compile time, a table of uniform entries from the typed rows in kRows, and a second
 * table of indices into it sorted by name. Each entry points to its own run_row instantiation,
 * which leads from a name known only at run time back to the row's types. A lookup searches the
 * indices and returns a pointer into kOperations, which keeps the row order.
 */
#include "platform/operation_catalogue.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/dispatch_frames.hpp"
#include "platform/operation_rows.hpp"

namespace tolvane::platform {

namespace {

using operation_rows::kRows;

static_assert(std::tuple_size_v<decltype(kRows)> == kOperationCount);

template <std::size_t I>
Result<JsonValue, ApiError> run_row(JsonValue&& payload, const ServiceContext& context) {
  return run_operation(std::get<I>(kRows), std::move(payload), context);
}

template <std::size_t... I>
constexpr std::array<OperationEntry, kOperationCount> entries(std::index_sequence<I...>) {
  return {{OperationEntry{std::get<I>(kRows).name, std::tuple_element_t<I, decltype(kRows)>::lock,
                          std::get<I>(kRows).save, std::get<I>(kRows).has_check, &run_row<I>}...}};
}

// The names ordered by (length, bytes), so a lookup selects by length first and
// then compares only names of that length.
constexpr bool name_less(std::string_view a, std::string_view b) noexcept {
  // By this order "zz" comes before "aaa", and "aaa" before "aab".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

constinit const std::array<OperationEntry, kOperationCount> kOperations =
    entries(std::make_index_sequence<kOperationCount>());

namespace {

constexpr std::array<std::size_t, kOperationCount> kByLength = [] {
  std::array<std::size_t, kOperationCount> order{};
  // kOperations is constinit but not constexpr, so a constant expression cannot read it; the
  // entries are built again here.
  const auto all = entries(std::make_index_sequence<kOperationCount>());
  for (std::size_t i = 0; i < kOperationCount; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return name_less(all[a].name, all[b].name); });
  return order;
}();

// Comparing neighbours strictly is enough: equal names would be adjacent after the sort, and
// name_less is false for them.
static_assert(
    [] {
      const auto all = entries(std::make_index_sequence<kOperationCount>());
      for (std::size_t i = 1; i < kOperationCount; ++i) {
        if (!name_less(all[kByLength[i - 1]].name, all[kByLength[i]].name)) return false;
      }
      return true;
    }(),
    "each operation name once");

}  // namespace

const OperationEntry* find_operation(std::string_view name) noexcept {
  const auto* it =
      std::lower_bound(kByLength.begin(), kByLength.end(), name,
                       [](std::size_t index, std::string_view key) { return name_less(kOperations[index].name, key); });
  // lower_bound gives the first name not less than the key, which may be the end or a different
  // name, so both are tested, the end first.
  if (it == kByLength.end() || kOperations[*it].name != name) return nullptr;
  return &kOperations[*it];
}

}  // namespace tolvane::platform
