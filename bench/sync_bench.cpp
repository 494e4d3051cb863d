// The sync comparison, as a ratio to what it is made of, measured in the same
// run on generated vaults (bench/generated_vault.hpp) wrapped at the cheapest
// Argon2 cost the structure check accepts:
//
//   ReviewSync/<items>  review_sync of two copies of one vault that differ in
//                       1 % of their items, half edited on each side, vs two
//                       open_records_v3 of the same two files (target <= 1.3)
//   ReviewRequest/<items>/<unsaved>
//                       sync.review of the same two copies through the
//                       exported function, the session unlocked from the
//                       local copy, vs the same two open_records_v3 (target
//                       <= 1.3); with <unsaved> 1, the session holds unsaved
//                       renames of another 1 % of its items, so the review
//                       compares the file a save would build (staged and
//                       given back)
//   StageUnsavedEdits/<items>
//                       what that staging costs alone: the stage of 1 %
//                       unsaved renames applied to the session's vault and
//                       given back, vs the same two open_records_v3
//   ResolveRequest/<items>
//                       sync.resolve of the two copies through the exported
//                       function (its reply holds the merged file) vs
//                       sync.review of the same session in the same
//                       iteration
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_copy.hpp"
#include "core/sync/sync_comparison.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault_file/vault_file.hpp"
#include "platform/tolvane_platform.h"
#include "support/json/json_writer.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace {

// The generated 100,000-item vault's file is past the reopening bound; in
// core it is created and compared all the same (under kNoReopeningBound).

using namespace tolvane;
using namespace tolvane::core;
using tolvane::bench::PairedTiming;

constexpr V2KdfParams kCheapest{3, 65'536, 1, 19};
constexpr std::string_view kNow = "2026-02-01T00:00:00+00:00";

// The session's vault and the other copy: one vault saved apart twice, each
// save renaming half of every hundredth item.
struct Copies {
  UnlockedVaultV3 local;
  VaultFileV3 remote;
  std::size_t bytes = 0;  // both files' texts
};

// The baseline: both copies opened in full with the root key, as a review
// must open them.
void open_both_copies(const Copies& c) {
  auto local = open_records_v3(c.local.file, c.local.root_key);
  auto remote = open_records_v3(c.remote, c.local.root_key);
  if (!local || !remote) std::abort();
  benchmark::DoNotOptimize(local);
  benchmark::DoNotOptimize(remote);
}

// The vault saved by a session of its own after renaming the items whose
// index modulo 200 is `offset`.
UnlockedVaultV3 saved_apart(const SecureString& text, const RootKey& root_key, const SecureBytes& identity,
                            std::size_t offset) {
  auto file = std::get<VaultFileV3>(std::move(parse_vault_file(text.view()).value()));
  OpenedVault session = finish_unlock_v3(std::move(file), root_key.clone(), parse_device_identity(identity).value(),
                                         kNow, system_random_source())
                            .value();
  TolvaneVaultPlaintext edited = clone_vault_document(session.document);
  for (std::size_t i = offset; i < edited.items.size(); i += 200) {
    JsonObject& item = *edited.items[i].as_object();
    item.set("name", JsonValue(std::string_view("Renamed " + std::to_string(offset))));
    item.set("updatedAt", JsonValue(std::string_view("2026-01-03T00:00:00.000Z")));
  }
  session.changes.note(session.document, edited);
  if (!rebuild_vault_file(session.vault, edited, session.changes, kNoReopeningBound, system_random_source()))
    std::abort();
  return std::move(session.vault);
}

const Copies& copies(std::size_t items) {
  static std::map<std::size_t, Copies> cache;
  auto it = cache.find(items);
  if (it == cache.end()) {
    UnlockedVaultV3 created = detail::create_vault_v3_with(kCheapest, bench::generated_vault(items),
                                                           as_bytes(std::string_view("bench password")), std::nullopt,
                                                           std::nullopt, kNoReopeningBound, system_random_source())
                                  .value();
    SecureString text;
    write_vault_file_v3_json(created.file, text);
    const SecureBytes identity = encode_device_identity(created.device_identity).value();
    Copies made{saved_apart(text, created.root_key, identity, 0),
                std::move(saved_apart(text, created.root_key, identity, 100).file)};
    SecureString local_text;
    write_vault_file_v3_json(made.local.file, local_text);
    SecureString remote_text;
    write_vault_file_v3_json(made.remote, remote_text);
    made.bytes = local_text.size() + remote_text.size();
    it = cache.emplace(items, std::move(made)).first;
  }
  return it->second;
}

void BM_ReviewSync(benchmark::State& state) {
  const Copies& c = copies(static_cast<std::size_t>(state.range(0)));
  {
    const SyncStatusV3 status = review_sync(c.local, c.remote).value();
    if (status.relationship != SyncRelationship::merge_ready) std::abort();
  }
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto status = review_sync(c.local, c.remote);
          if (!status) std::abort();
          benchmark::DoNotOptimize(status);
        },
        [&] { open_both_copies(c); });
  }
  timing.report(state, "open_records_twice", c.bytes);
  state.counters["records"] = static_cast<double>(c.local.file.records.size());
}
BENCHMARK(BM_ReviewSync)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- through the exported function ----

constexpr std::string_view kPassword = "bench password";

std::string send(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string text = reply == nullptr ? std::string() : std::string(reply);
  tolvane_native_string_free(reply);
  return text;
}

bool failed(const std::string& reply) { return reply.empty() || reply.find(R"("error":)") != std::string::npos; }

std::string request(std::string_view operation, std::string_view payload) {
  return R"({"protocolVersion":1,"requestId":"bench","operation":")" + std::string(operation) + R"(","payload":)" +
         std::string(payload) + "}";
}

// A payload member holding a whole vault file as a JSON string: `,"name":"…"`.
std::string file_member(std::string_view name, const VaultFileV3& file) {
  SecureString text;
  write_vault_file_v3_json(file, text);
  SecureString member(std::string_view(","));
  append_json_string(member, name);
  member += ':';
  append_json_string(member, text.view());
  return std::string(member.view());
}

// A session unlocked from the local copy; with `unsaved`, every hundredth item
// from the 50th renamed in it and not saved.
std::string open_session(const Copies& c, bool unsaved) {
  const std::string unlocked =
      send(request("vault.unlock", "{" + file_member("encryptedVault", c.local.file).substr(1) + R"(,"password":")" +
                                       std::string(kPassword) + "\"}"));
  const std::string marker = R"("sessionHandle":")";
  const std::size_t at = unlocked.find(marker);
  if (failed(unlocked) || at == std::string::npos) std::abort();
  const std::string handle = unlocked.substr(at + marker.size(), 43);
  const std::size_t items = c.local.record_map.size();
  for (std::size_t i = 50; unsaved && i < items; i += 100) {
    const std::string renamed = send(request("item.update", R"({"sessionHandle":")" + handle + R"(","itemId":"item-)" +
                                                                std::to_string(i) + R"(","item":{"name":"Unsaved"}})"));
    if (failed(renamed)) std::abort();
  }
  return handle;
}

std::string review_request(const std::string& handle, const Copies& c) {
  return request("sync.review",
                 R"({"sessionHandle":")" + handle + "\"" + file_member("encryptedRemote", c.remote) + "}");
}

std::string resolve_request(const std::string& handle, const Copies& c) {
  return request("sync.resolve", R"({"sessionHandle":")" + handle + "\"" + file_member("encryptedRemote", c.remote) +
                                     R"(,"resolution":{}})");
}

void BM_ReviewRequest(benchmark::State& state) {
  const Copies& c = copies(static_cast<std::size_t>(state.range(0)));
  const std::string review = review_request(open_session(c, state.range(1) != 0), c);
  if (failed(send(review))) std::abort();
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(send(review)); }, [&] { open_both_copies(c); });
  }
  timing.report(state, "open_records_twice", c.bytes);
}
BENCHMARK(BM_ReviewRequest)->Args({10'000, 0})->Args({10'000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StageUnsavedEdits(benchmark::State& state) {
  const Copies& c = copies(static_cast<std::size_t>(state.range(0)));
  SecureString text;
  write_vault_file_v3_json(c.local.file, text);
  OpenedVault session = finish_unlock_v3(std::get<VaultFileV3>(std::move(parse_vault_file(text.view()).value())),
                                         c.local.root_key.clone(), std::nullopt, kNow, system_random_source())
                            .value();
  TolvaneVaultPlaintext edited = clone_vault_document(session.document);
  for (std::size_t i = 50; i < edited.items.size(); i += 100) {
    edited.items[i].as_object()->set("name", JsonValue(std::string_view("Unsaved")));
  }
  session.changes.note(session.document, edited);
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto stage = stage_unsaved_edits(session.vault, edited, session.changes, system_random_source());
          if (!stage || !stage->has_value() || !apply_file_rebuild(**stage, kNoReopeningBound, system_random_source()))
            std::abort();
        },
        [&] { open_both_copies(c); });
  }
  timing.report(state, "open_records_twice", c.bytes);
}
BENCHMARK(BM_StageUnsavedEdits)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ResolveRequest(benchmark::State& state) {
  const Copies& c = copies(static_cast<std::size_t>(state.range(0)));
  // After the first resolve the session holds the merged generation, which
  // every later resolve and review compares with the same other copy.
  const std::string handle = open_session(c, false);
  const std::string review = review_request(handle, c);
  const std::string resolve = resolve_request(handle, c);
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          const std::string reply = send(resolve);
          if (failed(reply)) std::abort();
        },
        [&] {
          const std::string reply = send(review);
          if (failed(reply)) std::abort();
        });
  }
  timing.report(state, "review", c.bytes);
}
BENCHMARK(BM_ResolveRequest)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
