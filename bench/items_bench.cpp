// The item services on generated vaults of 10,000 and 100,000 items.
//
// - ListSearch: item.list of the active items with a query that one item in a
//   hundred matches, against (a) a bare substring scan over search texts
//   lower-cased beforehand (which the listing may not cache) and (b) a pass
//   that only looks up the members the search reads.
// - Entries: the list entry of every item against writing the whole document
//   with the sorted writer.
// - Update: item.update, changed and unchanged, with what its commit does
//   (the comparison that notes what changed and the release of the replaced
//   document), against one deep copy of the document and its release.
// - Trash: item.trash of every item, against the same baseline.
// Each reports `ratio_to_<baseline>`, the subject's time over the baseline's.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_changes.hpp"
#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/item_list.hpp"
#include "items/item_search.hpp"
#include "items/item_services.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using core::TolvaneVaultPlaintext;

constexpr std::string_view kQuery = "needle";

// The generated vault, one item in a hundred with the searched word in its notes.
const TolvaneVaultPlaintext& search_vault(std::size_t count) {
  static std::map<std::size_t, TolvaneVaultPlaintext> cache;
  auto it = cache.find(count);
  if (it != cache.end()) return it->second;
  TolvaneVaultPlaintext d = core::clone_vault_document(bench::generated_vault(count));
  for (std::size_t i = 50; i < d.items.size(); i += 100) {
    d.items[i].as_object()->set(member::kNotes, JsonValue("A Needle in the haystack"));
  }
  return cache.emplace(count, std::move(d)).first->second;
}

std::size_t text_size(const TolvaneVaultPlaintext& d) {
  SecureString text;
  core::write_vault_plaintext_json(d, text);
  return text.size();
}

std::size_t listed_count(const TolvaneVaultPlaintext& d) {
  auto listed = handle_item_list(d, "active", false, kQuery);
  return listed.ok() ? listed->size() : 0;
}

void BM_ListSearchVsPrebuiltScan(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = search_vault(static_cast<std::size_t>(state.range(0)));
  std::vector<SecureString> texts;
  ItemSearch builder(SecureString(std::string_view("\x01")));
  for (const JsonValue& item : d.items) {
    (void)builder.matches(item);
    texts.emplace_back(builder.search_text());
  }
  if (listed_count(d) != d.items.size() / 100) {
    state.SkipWithError("the query does not match one item in a hundred");
    return;
  }
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(listed_count(d)); },
        [&] {
          std::size_t found = 0;
          for (const SecureString& text : texts) found += text.view().find(kQuery) != std::string_view::npos;
          benchmark::DoNotOptimize(found);
        });
  }
  timing.report(state, "prebuilt_scan", text_size(d));
}

// Every member the search reads, looked up and touched, nothing built.
std::size_t look_up_searched_members(const JsonValue& item) {
  std::size_t seen = 0;
  auto touch = [&](const JsonValue* v) {
    benchmark::DoNotOptimize(v);
    seen += v != nullptr;
  };
  for (std::string_view name :
       {member::kName, member::kUsername, member::kNotes, member::kType, member::kTags, member::kUrl,
        member::kCustomFields, member::kPaymentCard, member::kIdentity, member::kSoftwareLicense,
        member::kApiCredential, member::kSshKey, member::kWifi, member::kData}) {
    touch(item.find(name));
  }
  if (const JsonValue* urls = item.find(member::kUrls); urls && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) touch(entry.find(member::kUrl));
  }
  return seen;
}

void BM_ListSearchVsMemberLookup(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = search_vault(static_cast<std::size_t>(state.range(0)));
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(listed_count(d)); },
        [&] {
          std::size_t seen = 0;
          for (const JsonValue& item : d.items) seen += look_up_searched_members(item);
          benchmark::DoNotOptimize(seen);
        });
  }
  timing.report(state, "member_lookup", text_size(d));
}

void BM_EntriesVsSortedWriter(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = bench::generated_vault(static_cast<std::size_t>(state.range(0)));
  bench::PairedTiming timing;
  std::optional<JsonArray> entries;
  std::optional<SecureString> text;
  for (auto _ : state) {
    entries.reset();  // released outside the timed parts
    text.reset();
    timing.time(
        state,
        [&] {
          entries.emplace();
          entries->reserve(d.items.size());
          for (const JsonValue& item : d.items) entries->push_back(build_item_list_entry(item, false));
        },
        [&] {
          text.emplace();
          core::write_vault_plaintext_json(d, *text);
        });
  }
  timing.report(state, "sorted_writer", text_size(d));
}

// The document after one update of item-500, so that sending the same item
// again changes nothing.
struct UpdateSetting {
  TolvaneVaultPlaintext document;
  JsonValue unchanged;
  JsonValue changed;
};

JsonValue without_managed(const JsonValue& item) {
  JsonValue copy = item.clone();
  for (std::string_view name : {member::kId, member::kCreatedAt, member::kUpdatedAt, member::kHistory}) {
    copy.as_object()->erase(name);
  }
  return copy;
}

const UpdateSetting& update_setting(std::size_t count) {
  static std::map<std::size_t, UpdateSetting> cache;
  auto it = cache.find(count);
  if (it != cache.end()) return it->second;
  const TolvaneVaultPlaintext& base = bench::generated_vault(count);
  const ServiceContext request{utc_now(), system_random_source(), kNoReopeningBound};
  JsonValue first = without_managed(handle_item_reveal(base, "item-500").value());
  TolvaneVaultPlaintext updated =
      std::move(handle_item_update(base, "item-500", std::move(first), request).value().document);
  // Normalised now: sent back as revealed, it changes nothing.
  JsonValue sent = without_managed(handle_item_reveal(updated, "item-500").value());
  JsonValue changed = sent.clone();
  changed.as_object()->set(member::kNotes, JsonValue("changed"));
  return cache.emplace(count, UpdateSetting{std::move(updated), std::move(sent), std::move(changed)}).first->second;
}

// What a session's commit compares: the document against the one replacing
// it, noting the items that differ for the next save.
bool commit_comparison(const TolvaneVaultPlaintext& before, const TolvaneVaultPlaintext& after) {
  core::DocumentChanges changes;
  changes.clear();
  return changes.note(before, after);
}

void BM_Update(benchmark::State& state, bool change) {
  const UpdateSetting& setting = update_setting(static_cast<std::size_t>(state.range(0)));
  const TolvaneVaultPlaintext& d = setting.document;
  const JsonValue& sent = change ? setting.changed : setting.unchanged;
  {
    auto out = handle_item_update(d, "item-500", sent.clone(), {utc_now(), system_random_source(), kNoReopeningBound});
    if (!out.ok() || out->entry.is_null() != !change) {
      state.SkipWithError("the update does not do what the benchmark needs");
      return;
    }
  }
  bench::PairedTiming timing;
  for (auto _ : state) {
    JsonValue payload = sent.clone();
    timing.time(
        state,
        [&] {
          auto out = handle_item_update(d, "item-500", std::move(payload),
                                        {utc_now(), system_random_source(), kNoReopeningBound});
          benchmark::DoNotOptimize(commit_comparison(d, out->document));
        },
        [&] {
          TolvaneVaultPlaintext copy = core::clone_vault_document(d);
          benchmark::DoNotOptimize(copy.items.data());
        });
  }
  timing.report(state, "copy", text_size(d));
}

void BM_UpdateChanged(benchmark::State& state) { BM_Update(state, true); }
void BM_UpdateUnchanged(benchmark::State& state) { BM_Update(state, false); }

void BM_TrashAll(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = bench::generated_vault(static_cast<std::size_t>(state.range(0)));
  std::vector<SecureString> ids;
  for (const JsonValue& item : d.items) ids.push_back(item.find(member::kId)->as_string()->clone());
  {
    // Once untimed, so that the heap holds the memory a trash of every item
    // takes, as in a host process that keeps working; otherwise the first
    // passes at 100,000 items pay the page faults of a growing heap.
    auto warm = handle_item_trash(d, ids, {utc_now(), system_random_source(), kNoReopeningBound});
    benchmark::DoNotOptimize(warm.ok());
  }
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto out = handle_item_trash(d, ids, {utc_now(), system_random_source(), kNoReopeningBound});
          if (!out.ok() || out->affected_item_ids.size() != ids.size()) state.SkipWithError("trash failed");
          benchmark::DoNotOptimize(commit_comparison(d, out->document));
        },
        [&] {
          TolvaneVaultPlaintext copy = core::clone_vault_document(d);
          benchmark::DoNotOptimize(copy.items.data());
        });
  }
  timing.report(state, "copy", text_size(d));
}

#define TOLVANE_ITEMS_BENCH(fn) \
  BENCHMARK(fn)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)
TOLVANE_ITEMS_BENCH(BM_ListSearchVsPrebuiltScan);
TOLVANE_ITEMS_BENCH(BM_ListSearchVsMemberLookup);
TOLVANE_ITEMS_BENCH(BM_EntriesVsSortedWriter);
TOLVANE_ITEMS_BENCH(BM_UpdateChanged);
TOLVANE_ITEMS_BENCH(BM_UpdateUnchanged);
TOLVANE_ITEMS_BENCH(BM_TrashAll);

}  // namespace
}  // namespace tolvane::items

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
