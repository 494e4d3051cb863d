// Tags on a generated vault of 100,000 items, each carrying 3 of 1,000 tags
// (one of them, "tag-0000", on one item in a hundred), with 1,000 known tags
// that have metadata and 1,000 folders.
//
// - OrganizationList: organization.list against one pass that reads the tag
//   texts of every item.
// - Rename: tag.rename of the tag on 1 % of the items, and Merge: tag.merge of
//   all 1,000 tags into one, each with its commit into a session and the
//   tag-undo snapshot, against one pass that deep-copies every item and
//   releases the copies.
// Each reports `ratio_to_<baseline>`, the subject's time over the baseline's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/json_string_array.hpp"
#include "items/tags.hpp"
#include "platform/vault_session.hpp"
#include "tests/items/counting_random.hpp"
#include "tests/platform/test_vault.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using core::TolvaneVaultPlaintext;

constexpr std::size_t kItems = 100'000;
constexpr std::size_t kTags = 1'000;
constexpr std::size_t kFolders = 1'000;

std::string tag_name(std::size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "tag-%04zu", n);
  return text;
}

const TolvaneVaultPlaintext& tagged_vault() {
  static const TolvaneVaultPlaintext vault = [] {
    TolvaneVaultPlaintext d = bench::generate_vault(kItems);
    for (std::size_t i = 0; i < d.items.size(); ++i) {
      // Three distinct tags: tag 0 on every hundredth item, the others from
      // 1..999 (the three residues never meet modulo 999).
      const std::size_t first = i % 100 == 0 ? 0 : 1 + i % 999;
      d.items[i].as_object()->set(member::kTags,
                                  json_array(JsonValue(std::string_view(tag_name(first))),
                                             JsonValue(std::string_view(tag_name(1 + (7 * i + 1) % 999))),
                                             JsonValue(std::string_view(tag_name(1 + (13 * i + 2) % 999)))));
    }
    JsonArray known;
    JsonObject metadata;
    for (std::size_t t = 0; t < kTags; ++t) {
      known.push_back(JsonValue(std::string_view(tag_name(t))));
      metadata.set(tag_name(t), bench::parse_json(R"({"createdAt":"2026-01-01T00:00:00.000Z","id":")" + tag_name(t) +
                                                  R"(","icon":"label"})"));
    }
    d.settings.as_object()->set(member::kKnownTags, JsonValue(std::move(known)));
    d.settings.as_object()->set(member::kTagMetadata, JsonValue(std::move(metadata)));
    for (std::size_t f = 0; f < kFolders; ++f) {
      const std::string parent = f == 0 ? "null" : "\"folder-" + std::to_string((f - 1) / 4) + "\"";
      d.folders.push_back(bench::parse_json(R"({"id":"folder-)" + std::to_string(f) + R"(","name":"Folder )" +
                                            std::to_string(f) + R"(","parentId":)" + parent +
                                            R"(,"createdAt":"2026-01-01T00:00:00.000Z",)"
                                            R"("updatedAt":"2026-01-01T00:00:00.000Z"})"));
    }
    return d;
  }();
  return vault;
}

using items::testing::CountingRandom;

platform::VaultSession session_over(const TolvaneVaultPlaintext& d) {
  return platform::VaultSession(platform::request_test::make_unlocked("vault"), core::clone_vault_document(d),
                                std::nullopt, std::nullopt);
}

// The baseline of the tag changes: every item deep-copied, then released.
void copy_every_item(const TolvaneVaultPlaintext& d) {
  JsonArray copies = clone_array(d.items);
  benchmark::DoNotOptimize(copies.data());
}

void BM_OrganizationListVsTagPass(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = tagged_vault();
  bench::PairedTiming timing;
  std::size_t listed = 0;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          JsonValue organization = handle_organization_list(d);
          listed = organization.find(member::kTags)->as_array()->size();
          benchmark::DoNotOptimize(listed);
        },
        [&] {
          std::size_t bytes = 0;
          for (const JsonValue& item : d.items) {
            if (const JsonArray* tags = array_member(item, member::kTags)) {
              for_each_text(*tags, [&](std::string_view name) { bytes += name.size(); });
            }
          }
          benchmark::DoNotOptimize(bytes);
        });
  }
  if (listed != kTags) state.SkipWithError("the listing lost tags");
  timing.report(state, "tag_pass", kItems);
}

// One tag change on a fresh session per iteration (made outside the timing):
// the service, then the commit that keeps the replaced document as the
// tag-undo snapshot.
template <class Change>
void time_tag_change(benchmark::State& state, Change&& change) {
  const TolvaneVaultPlaintext& d = tagged_vault();
  bench::PairedTiming timing;
  std::size_t affected = 0;
  for (auto _ : state) {
    platform::VaultSession session = session_over(d);
    CountingRandom random;
    const ServiceContext request{UtcDateTime{1'780'000'000'000}, random, kNoReopeningBound};
    timing.time(
        state,
        [&] {
          Result<ItemsWrite, ApiError> written = change(session.document(), request);
          if (!written) return;
          affected = written->affected_item_ids.size();
          auto committed = platform::commit_tag_change(session, std::move(written->document));
          benchmark::DoNotOptimize(committed);
        },
        [&] { copy_every_item(d); });
    if (session.tag_undo_snapshot() == nullptr) state.SkipWithError("no snapshot kept");
  }
  state.counters["affected"] = static_cast<double>(affected);
  timing.report(state, "copy_items", kItems);
}

void BM_RenameVsItemCopy(benchmark::State& state) {
  const std::string old_name = tag_name(0);
  time_tag_change(state, [&](const TolvaneVaultPlaintext& d, const ServiceContext& request) {
    return handle_tag_rename(d, old_name, "renamed", request);
  });
}

void BM_MergeVsItemCopy(benchmark::State& state) {
  std::vector<SecureString> sources;
  for (std::size_t t = 0; t < kTags; ++t) sources.emplace_back(std::string_view(tag_name(t)));
  time_tag_change(state, [&](const TolvaneVaultPlaintext& d, const ServiceContext& request) {
    return handle_tag_merge(d, sources, "merged", request);
  });
}

BENCHMARK(BM_OrganizationListVsTagPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RenameVsItemCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_MergeVsItemCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
}  // namespace tolvane::items

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
