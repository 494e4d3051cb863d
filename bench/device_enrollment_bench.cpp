// deviceEnrollment.approve's core (approve_enrollment) into a vault of 10,000
// generated items whose registry holds 100, 1,000 or 9,999 grants, against
// what no approval can skip, timed in the same loop: one seal_manifest of the
// approved file, one grant of the root key and one proof check. The approved
// grant is taken out again between iterations, outside the timing.
// ratio_to_floor stays at or below 1.5; the subject's time over the three
// grant counts shows the approval growing linearly with the registry.

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/vault/device_enrollment.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault_file/file_v3.hpp"
#include "platform/reopening_bound.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::bench {
namespace {

constexpr std::string_view kNow = "2026-03-04T05:06:07.089+00:00";

core::UnlockedVaultV3 vault_with_grants(std::size_t grants) {
  core::UnlockedVaultV3 vault =
      core::detail::create_vault_v3_with({3, 65'536, 1, 19}, generated_vault(10'000), as_bytes(std::string_view("pw")),
                                         std::nullopt, std::nullopt, platform::kLibraryReopeningBound,
                                         system_random_source())
          .value();
  std::vector<core::DeviceGrantV3>& devices = vault.file.header.devices;
  // Active grants of other devices, as a large household would have.
  while (devices.size() < grants) {
    auto other = core::generate_device_identity(kNow, system_random_source()).value();
    devices.push_back(core::grant_root_key_to_device(vault.root_key, vault.vault_id.view(),
                                                     core::device_descriptor_of(other), system_random_source())
                          .value());
  }
  std::sort(devices.begin(), devices.end(), [](const core::DeviceGrantV3& a, const core::DeviceGrantV3& b) {
    return a.device_id.view() < b.device_id.view();
  });
  return vault;
}

void BM_ApproveEnrollment(benchmark::State& state) {
  core::UnlockedVaultV3 vault = vault_with_grants(static_cast<std::size_t>(state.range(0)));
  const core::DeviceIdentity device = core::generate_device_identity(kNow, system_random_source()).value();
  const core::DeviceDescriptor descriptor = core::device_descriptor_of(device);
  // A proof as a device would sign it, for the floor's proof check.
  const std::vector<std::uint8_t> message(200, 0x42);
  const std::vector<std::uint8_t> proof = crypto::sign_p256_sha256(device.signing_secret, message).value();
  const crypto::P256PublicKey signing_key = device.signing_key.public_key();

  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto approved = core::approve_enrollment(vault, descriptor, kNow, platform::kLibraryReopeningBound,
                                                   system_random_source());
          benchmark::DoNotOptimize(approved);
        },
        [&] {
          auto grant =
              core::grant_root_key_to_device(vault.root_key, vault.vault_id.view(), descriptor, system_random_source());
          benchmark::DoNotOptimize(grant);
          benchmark::DoNotOptimize(crypto::verify_p256_sha256_der(signing_key, message, proof));
          auto manifest = core::seal_manifest(vault.root_key, core::ManifestHeaderView::of(vault.file.header),
                                              vault.file.records, vault.file.attachments, system_random_source());
          benchmark::DoNotOptimize(manifest);
        });
    // The registry as it was for the next iteration.
    auto& devices = vault.file.header.devices;
    devices.erase(std::find_if(devices.begin(), devices.end(), [&](const core::DeviceGrantV3& g) {
      return g.device_id.view() == descriptor.device_id.view();
    }));
  }
  // MB/s of the vault file the manifest covers.
  SecureString text;
  core::write_vault_file_v3_json(vault.file, text);
  timing.report(state, "floor", text.size());
  state.counters["grants"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ApproveEnrollment)->Arg(100)->Arg(1'000)->Arg(9'999)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
