// Whole format-3 vaults opened, created and saved, each as a ratio to what it
// is made of, measured in the same run on generated vaults (bench/
// generated_vault.hpp) wrapped at the cheapest Argon2 cost the structure check
// accepts. The requests through the exported function run where the vault's
// file fits in one request (96 MiB: not the generated 100,000 items).
//
//   OpenVault/<items>           open_vault_v3 without its key derivation (the
//                               structure check, then finish_unlock_v3) vs, for
//                               every record, a prepared libcrypto verification
//                               of its signed message + an AES-256-GCM open of
//                               its payload + parse_record_payload (target
//                               <= 1.5); per record
//   UnlockRequest/<items>       vault.unlock through the exported function vs
//                               open_vault_v3 with its derivation, and vs the
//                               per-record baseline above
//   CreateVault/<items>         create_vault_v3 less its credential wrap (timed
//                               alone in the same iteration) vs one record seal
//                               per record (target <= 1.3)
//   PrepareSaveOneEdit/<items>  rebuild_vault_file after one edit, which
//                               is vault.prepareSave before the file is written,
//                               vs one record seal + one manifest seal (target
//                               <= 3); the request through the exported function,
//                               with the file and the reply written, beside it;
//                               `first_save_ratio`: the first save after the
//                               unlock (granting the device) vs one baseline;
//                               `whole_document_ratio`: a save that reads the
//                               whole document, as after a change to most of it
//   ParallelUnlocks             two vault.unlock of a one-lane wrap on two
//                               threads vs one alone, in wall time (target near 1)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_copy.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/tolvane_platform.h"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"
#include "support/json/json_writer.hpp"
#include "support/request_limits.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace {

// The generated 100,000-item vault's file is past the reopening bound; the
// core benchmarks create and save it all the same under kNoReopeningBound
// (the bound is still measured, never met).

using namespace tolvane;
using namespace tolvane::core;
using tolvane::bench::Clock;
using tolvane::bench::PairedTiming;
using tolvane::bench::seconds_since;
using tolvane::bench::thread_cpu_seconds;

constexpr V2KdfParams kCheapest{3, 65'536, 1, 19};
constexpr std::string_view kPassword = "bench password";
constexpr std::string_view kNow = "2026-02-01T00:00:00+00:00";

struct MadeVault {
  SecureString text;
  RootKey root_key;
};

// One vault per size, created once for the program's life.
const MadeVault& made_vault(std::size_t items, const V2KdfParams& params = kCheapest) {
  static std::map<std::pair<std::size_t, std::uint32_t>, MadeVault> cache;
  const auto key = std::make_pair(items, params.memory_kib);
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto vault = detail::create_vault_v3_with(params, bench::generated_vault(items), as_bytes(kPassword), std::nullopt,
                                              std::nullopt, kNoReopeningBound, system_random_source())
                     .value();
    MadeVault made;
    write_vault_file_v3_json(vault.file, made.text);
    made.root_key = std::move(vault.root_key);
    it = cache.emplace(key, std::move(made)).first;
  }
  return it->second;
}

VaultFileV3 read_file(const SecureString& text) {
  return std::get<VaultFileV3>(std::move(parse_vault_file(text.view()).value()));
}

// Sends one request through the exported function; the reply's text.
std::string send(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string text = reply == nullptr ? std::string() : std::string(reply);
  tolvane_native_string_free(reply);
  return text;
}

// The reply's session handle, found without reading the (large) reply whole.
std::string handle_in(const std::string& reply) {
  const std::string_view marker = R"("sessionHandle":")";
  const std::size_t at = reply.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return reply.substr(start, reply.find('"', start) - start);
}

std::string request(std::string_view operation, std::string_view payload) {
  return R"({"protocolVersion":1,"requestId":"bench","operation":")" + std::string(operation) + R"(","payload":)" +
         std::string(payload) + "}";
}

std::string unlock_request(const SecureString& vault) {
  SecureString payload = SecureString(std::string_view("{\"encryptedVault\":"));
  append_json_string(payload, vault.view());
  payload.append(R"(,"password":")");
  payload.append(kPassword);
  payload.append("\"}");
  return request("vault.unlock", payload.view());
}

// The baseline of opening one record, made of the file's own records: its
// signature checked over its signed message with a prepared key, its payload
// opened from an AES-256-GCM ciphertext under one prepared key, and parsed.
class RecordBaseline {
 public:
  RecordBaseline(const VaultFileV3& file, const RecordMap& record_map)
      : gcm_(std::move(crypto::Aes256Gcm::create(std::vector<std::uint8_t>(32, 7)).value())) {
    for (const DeviceGrantV3& g : file.header.devices) {
      const auto spki = base64url_decode(g.signing_public_key.view()).value();
      verifiers_.emplace(std::string(g.device_id.view()),
                         std::move(crypto::P256VerifyKey::create(crypto::parse_p256_public_key(spki).value()).value()));
    }
    for (const RecordRevisionV3& r : file.records) {
      Entry e;
      e.verifier = &verifiers_.at(std::string(r.device_id.view()));
      e.message = build_record_signing_message(file.header.vault_id.view(), r).value();
      const SecureBytes signature = base64url_decode(r.signature.view()).value();
      e.signature.assign(signature.begin(), signature.end());
      e.aad = record_revision_aad(file.header.vault_id.view(), r);
      const SecureString plaintext = encode_record_payload(record_map.find(r.record_id.view())->second);
      e.sealed = gcm_.seal(nonce_, e.aad, as_bytes(plaintext.view())).value();
      entries_.push_back(std::move(e));
    }
  }

  void run() {
    for (const Entry& e : entries_) {
      if (!e.verifier->verify_digest(crypto::sha256(e.message), e.signature)) std::abort();
      auto plaintext = gcm_.open(nonce_, e.aad, e.sealed);
      auto payload =
          parse_record_payload(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
      if (!payload) std::abort();
      benchmark::DoNotOptimize(payload);
    }
  }

  std::size_t records() const { return entries_.size(); }

 private:
  struct Entry {
    crypto::P256VerifyKey* verifier = nullptr;
    std::vector<std::uint8_t> message, signature, aad, sealed;
  };
  crypto::Aes256Gcm gcm_;
  std::vector<std::uint8_t> nonce_ = std::vector<std::uint8_t>(12, 1);
  std::map<std::string, crypto::P256VerifyKey> verifiers_;
  std::vector<Entry> entries_;
};

RecordBaseline record_baseline(const MadeVault& made) {
  VaultFileV3 file = read_file(made.text);
  OpenedVault opened =
      finish_unlock_v3(read_file(made.text), made.root_key.clone(), std::nullopt, kNow, system_random_source()).value();
  return RecordBaseline(file, opened.vault.record_map);
}

void BM_OpenVault(benchmark::State& state) {
  const MadeVault& made = made_vault(static_cast<std::size_t>(state.range(0)));
  RecordBaseline baseline = record_baseline(made);
  PairedTiming timing;
  for (auto _ : state) {
    VaultFileV3 file = read_file(made.text);
    std::optional<OpenedVault> opened;
    timing.time(
        state,
        [&] {
          if (!check_vault_structure(file)) std::abort();
          opened.emplace(
              finish_unlock_v3(std::move(file), made.root_key.clone(), std::nullopt, kNow, system_random_source())
                  .value());
        },
        [&] { baseline.run(); });
  }
  timing.report(state, "verify_gcm_parse", made.text.size());
  state.counters["records"] = static_cast<double>(baseline.records());
}
BENCHMARK(BM_OpenVault)->Arg(1'000)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UnlockRequest(benchmark::State& state) {
  const MadeVault& made = made_vault(static_cast<std::size_t>(state.range(0)));
  RecordBaseline baseline = record_baseline(made);
  const std::string unlock = unlock_request(made.text);
  if (unlock.size() > kMaxRequestBytes) {
    state.SkipWithError("the vault file is larger than a request may be");
    return;
  }
  double through_export = 0, core_open = 0, records = 0;
  for (auto _ : state) {
    double t = thread_cpu_seconds();
    const std::string reply = send(unlock);
    through_export += thread_cpu_seconds() - t;
    state.SetIterationTime(thread_cpu_seconds() - t);
    if (handle_in(reply).empty()) state.SkipWithError("unlock failed");
    send(request("system.lockAll", "{}"));

    VaultFileV3 file = read_file(made.text);
    t = thread_cpu_seconds();
    auto opened =
        open_vault_v3(std::move(file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source());
    core_open += thread_cpu_seconds() - t;
    if (!opened) state.SkipWithError("open failed");

    t = thread_cpu_seconds();
    baseline.run();
    records += thread_cpu_seconds() - t;
  }
  state.counters["ratio_to_open_vault_v3"] = through_export / core_open;
  state.counters["ratio_to_verify_gcm_parse"] = through_export / records;
}
BENCHMARK(BM_UnlockRequest)->Arg(1'000)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreateVault(benchmark::State& state) {
  const std::size_t items = static_cast<std::size_t>(state.range(0));
  const TolvaneVaultPlaintext& document = bench::generated_vault(items);
  // The payloads creation seals, and a signer, for the baseline.
  const UnlockedVaultV3 sample = detail::create_vault_v3_with(kCheapest, document, as_bytes(kPassword), std::nullopt,
                                                              std::nullopt, kNoReopeningBound, system_random_source())
                                     .value();
  const DeviceIdentity& signer = sample.device_identity;
  double create = 0, wrap = 0, seals = 0;
  int turn = 0;
  for (auto _ : state) {
    auto time_create = [&] {
      const double t = thread_cpu_seconds();
      auto vault = detail::create_vault_v3_with(kCheapest, document, as_bytes(kPassword), std::nullopt, std::nullopt,
                                                kNoReopeningBound, system_random_source());
      const double spent = thread_cpu_seconds() - t;
      if (!vault) state.SkipWithError("create failed");
      return spent;
    };
    auto time_wrap = [&] {
      const double t = thread_cpu_seconds();
      benchmark::DoNotOptimize(detail::build_credential_wrap_with(kCheapest, sample.root_key, sample.vault_id.view(),
                                                                  as_bytes(kPassword), {}, system_random_source()));
      return thread_cpu_seconds() - t;
    };
    auto time_seals = [&] {
      const double t = thread_cpu_seconds();
      for (const auto& [record_id, payload] : sample.record_map) {
        benchmark::DoNotOptimize(seal_record_revision(sample.root_key, sample.vault_id.view(), signer, record_id.view(),
                                                      std::nullopt, kNow, payload, system_random_source()));
      }
      return thread_cpu_seconds() - t;
    };
    double c = 0, w = 0, s = 0;
    if (turn++ % 2 == 0) {
      c = time_create(), w = time_wrap(), s = time_seals();
    } else {
      s = time_seals(), w = time_wrap(), c = time_create();
    }
    create += c, wrap += w, seals += s;
    state.SetIterationTime(c - w);
  }
  state.counters["records"] = static_cast<double>(sample.record_map.size());
  state.counters["wrap_ms"] = wrap * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_to_record_seals"] = (create - wrap) / seals;
}
BENCHMARK(BM_CreateVault)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Renames the middle item and moves the document's time, as a commit would:
// on a copy that replaces the document, with `changes` noting what differs.
void edit_once(TolvaneVaultPlaintext& document, DocumentChanges& changes, int round) {
  TolvaneVaultPlaintext edited = clone_vault_document(document);
  const std::string stamp = "2026-03-01T00:00:" + std::to_string(10 + round % 50) + ".000Z";
  JsonObject& item = *edited.items[edited.items.size() / 2].as_object();
  item.set("name", JsonValue(std::string_view("Renamed " + std::to_string(round))));
  item.set("updatedAt", JsonValue(std::string_view(stamp)));
  edited.updated_at = SecureString(std::string_view(stamp));
  changes.note(document, edited);
  document = std::move(edited);
}

void BM_PrepareSaveOneEdit(benchmark::State& state) {
  const std::size_t items = static_cast<std::size_t>(state.range(0));
  const MadeVault& made = made_vault(items);
  OpenedVault opened =
      open_vault_v3(read_file(made.text), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
          .value();
  UnlockedVaultV3& vault = opened.vault;
  TolvaneVaultPlaintext& document = opened.document;
  // The first save grants the device; opening found the records in the form
  // a save leaves them, so it reads nothing of the document again.
  DocumentChanges& changes = opened.changes;
  const double first = thread_cpu_seconds();
  if (!rebuild_vault_file(vault, document, changes, kNoReopeningBound, system_random_source()))
    state.SkipWithError("first save failed");
  const double first_seconds = thread_cpu_seconds() - first;
  // An item record of the vault, sealed by the baseline.
  const SecureString some_id = vault.record_map.rbegin()->first.clone();
  const RecordPayloadV3& last = vault.record_map.rbegin()->second;
  const RecordPayloadV3 some_payload{
      3, last.entity_type.clone(), last.entity_id.clone(), false, std::nullopt, last.data->clone()};
  auto baseline = [&] {
    benchmark::DoNotOptimize(seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device_identity,
                                                  some_id.view(), std::nullopt, kNow, some_payload,
                                                  system_random_source()));
    benchmark::DoNotOptimize(seal_manifest(vault.root_key, ManifestHeaderView::of(vault.file.header),
                                           vault.file.records, {}, system_random_source()));
  };
  const double baseline_start = thread_cpu_seconds();
  baseline();
  const double baseline_seconds = thread_cpu_seconds() - baseline_start;

  // The same through the exported function, on a session of the same vault,
  // when its file fits in a request.
  const std::string unlock = unlock_request(made.text);
  const bool exported = unlock.size() <= kMaxRequestBytes;
  const std::string handle = exported ? handle_in(send(unlock)) : std::string();
  const std::string payload = R"({"sessionHandle":")" + handle + "\"}";
  if (exported) send(request("vault.prepareSave", payload));  // grants the session's device

  double through_export = 0;
  int round = 0;
  PairedTiming timing;
  for (auto _ : state) {
    edit_once(document, changes, round);
    timing.time(
        state,
        [&] {
          if (!rebuild_vault_file(vault, document, changes, kNoReopeningBound, system_random_source()))
            state.SkipWithError("save failed");
        },
        baseline);
    if (exported) {
      send(request("item.update", R"({"sessionHandle":")" + handle + R"(","itemId":"item-)" +
                                      std::to_string(items / 2) + R"(","item":{"name":"Renamed )" +
                                      std::to_string(round) + "\"}}"));
      const double t = thread_cpu_seconds();
      const std::string reply = send(request("vault.prepareSave", payload));
      through_export += thread_cpu_seconds() - t;
      if (reply.find("\"saveToken\"") == std::string::npos) state.SkipWithError("export save failed");
    }
    ++round;
  }
  timing.report(state, "seal_plus_manifest", 1);
  state.counters["first_save_ratio"] = first_seconds / baseline_seconds;
  // A save that knows nothing of the changes reads the whole document.
  DocumentChanges everything;
  const double whole = thread_cpu_seconds();
  if (!rebuild_vault_file(vault, document, everything, kNoReopeningBound, system_random_source()))
    state.SkipWithError("whole save failed");
  state.counters["whole_document_ratio"] = (thread_cpu_seconds() - whole) / baseline_seconds;
  if (exported) state.counters["export_with_file_ms"] = through_export * 1e3 / static_cast<double>(state.iterations());
  send(request("system.lockAll", "{}"));
}
BENCHMARK(BM_PrepareSaveOneEdit)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two unlocks at once, each on its own thread, against one alone: the key
// derivations run outside the session table's lock.
void BM_ParallelUnlocks(benchmark::State& state) {
  const MadeVault& made = made_vault(10, V2KdfParams{3, 262'144, 1, 19});
  const std::string unlock = unlock_request(made.text);
  double one = 0, two = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (handle_in(send(unlock)).empty()) state.SkipWithError("unlock failed");
    one += seconds_since(start);
    start = Clock::now();
    std::thread other([&] { benchmark::DoNotOptimize(send(unlock)); });
    if (handle_in(send(unlock)).empty()) state.SkipWithError("unlock failed");
    other.join();
    const double both = seconds_since(start);
    two += both;
    state.SetIterationTime(both);
    send(request("system.lockAll", "{}"));
  }
  state.counters["one_unlock_ms"] = one * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_two_threads_to_one"] = two / one;
}
BENCHMARK(BM_ParallelUnlocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
