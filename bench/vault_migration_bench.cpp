// The migration of a generation-1 vault of 10,000 generated logins into a new format-3
// vault (decrypt, read and validate the document, then create: identity,
// wrap, grant, one signed and encrypted record per entity, manifest), minus
// its key derivations, per record, as a ratio to one record seal measured in
// the same run (target <= 1.3).
//
// The generation-1 file is written here at the cheapest Argon2 cost the
// structure check accepts; its derivation is timed on its own and taken off.
// The new wrap runs at Argon2's own minimum, which leaves nothing to take off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/devices/device_identity.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_open_legacy.hpp"
#include "platform/reopening_bound.hpp"
#include "support/codec.hpp"
#include "support/crypto/argon2.hpp"
#include "support/crypto/gcm.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::core;
using tolvane::bench::thread_cpu_seconds;

constexpr std::size_t kItems = 10'000;
constexpr std::string_view kPassword = "bench-password";
constexpr V2KdfParams kMinimalWrap{1, 8, 1, 19};
const crypto::Argon2Params kV1Argon{crypto::Argon2Variant::Argon2id, 0x13, 8192, 1, 1, true};

SecureString document_text() {
  SecureString out;
  write_vault_plaintext_json(bench::generated_vault(kItems), out);
  return out;
}

const std::vector<std::uint8_t> kSalt(16, 3);
const std::vector<std::uint8_t> kIv(12, 5);

// A generation-1 file as another writer makes it.
LegacyVaultFile legacy_file() {
  VaultFileHeaderV1 header;
  header.magic = SecureString(std::string_view("TOLVANE1"));
  header.vault_version = 1;
  header.kdf = SecureString(std::string_view("argon2id"));
  header.kdf_params = {kV1Argon.memory_kib, kV1Argon.iterations, kV1Argon.lanes,
                       SecureString(std::string_view(base64_encode(kSalt)))};
  header.cipher = SecureString(std::string_view("aes-256-gcm"));
  header.iv_base64 = SecureString(std::string_view(base64_encode(kIv)));
  header.created_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  header.updated_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  SecureString aad;
  write_v1_header_json(header, aad);
  const auto key = crypto::argon2_hash(kV1Argon, as_bytes(kPassword), kSalt, 32).value();
  const SecureString plaintext = document_text();
  const auto sealed = crypto::aes256_gcm_seal(key, kIv, as_bytes(aad.view()), as_bytes(plaintext.view())).value();
  return LegacyVaultFile{std::move(header), SecureString(std::string_view(base64_encode(sealed)))};
}

void BM_MigrateLegacy(benchmark::State& state) {
  const LegacyVaultFile file = legacy_file();
  const DeviceIdentity device = generate_device_identity("2024-01-01T00:00:00Z", system_random_source()).value();
  RootKey root;
  std::fill(root.begin(), root.end(), std::uint8_t{7});
  constexpr std::string_view kVaultId = "AAECAwQFBgcICQoLDA0ODw";
  const RecordPayloadV3 payload{3,
                                SecureString(std::string_view("item")),
                                SecureString(std::string_view("item-5000")),
                                false,
                                std::nullopt,
                                bench::generated_vault(kItems).items[5000].clone()};
  const SecureString rid = compute_record_id(root, kVaultId, "item", "item-5000").value();
  constexpr int kSeals = 2000;
  double migration = 0, kdf = 0, seals = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_seconds();
    auto migrated = detail::migrate_legacy_vault_with(kMinimalWrap, file, as_bytes(kPassword), std::nullopt,
                                                      platform::kLibraryReopeningBound, system_random_source());
    const double once = thread_cpu_seconds() - t0;
    migration += once;
    if (!migrated) state.SkipWithError("migration failed");
    records = migrated->vault.file.records.size();
    t0 = thread_cpu_seconds();
    benchmark::DoNotOptimize(crypto::argon2_hash(kV1Argon, as_bytes(kPassword), kSalt, 32));
    kdf += thread_cpu_seconds() - t0;
    t0 = thread_cpu_seconds();
    for (int i = 0; i < kSeals; ++i) {
      benchmark::DoNotOptimize(seal_record_revision(root, kVaultId, device, rid.view(), std::nullopt,
                                                    "2024-01-01T00:00:00Z", payload, system_random_source()));
    }
    seals += thread_cpu_seconds() - t0;
    state.SetIterationTime(once);
  }
  const double n = static_cast<double>(state.iterations());
  const double per_record = (migration - kdf) / n / static_cast<double>(records);
  const double per_seal = seals / n / kSeals;
  state.counters["records"] = static_cast<double>(records);
  state.counters["kdf_ms"] = 1e3 * kdf / n;
  state.counters["per_record_us"] = 1e6 * per_record;
  state.counters["seal_us"] = 1e6 * per_seal;
  state.counters["ratio_to_seal"] = per_record / per_seal;
}
BENCHMARK(BM_MigrateLegacy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
