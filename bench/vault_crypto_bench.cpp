// Format-3 vault cryptography, each as a ratio to what it is made of, measured
// in the same run:
//
//   SealRecord/<bytes>   seal_record_revision vs a prepared RFC 6979 signature
//                        + AES-256-GCM of the same bytes + SHA-256 of the same
//                        message (target <= 1.3)
//   OpenRecord/<bytes>   RecordOpener::open vs a prepared verification
//                        + AES-256-GCM open + SHA-256 (target <= 1.3)
//   ResealOneEdit        reseal_vault_records of a 100,000-item document after
//                        one edit vs one record seal + one manifest seal
//                        (target <= 3)
//   CredentialWrap       build_credential_wrap (t=3, 256 MiB, p=2, huge pages)
//                        vs Debian's argon2 program on the same parameters
//                        (target <= 0.6)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_support.hpp"
#include "core/devices/device_identity.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/reseal.hpp"
#include "support/crypto/gcm.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::core;
using tolvane::bench::PairedTiming;

// Shared by the header, the record ids and the seals, so that a revision is opened against a
// header naming the vault it was sealed for.
constexpr std::string_view kVaultId = "AAECAwQFBgcICQoLDA0ODw";

// A fixed pattern, 1, 8, 15 and so on, with the cast reducing larger values modulo 256. Each call
// returns the same key, so values derived in separate steps agree.
RootKey root_key() {
  RootKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

// Draws new random keys on each call, so a benchmark must call it once and use that one device for
// both sealing and the header.
DeviceIdentity identity() {
  return std::move(generate_device_identity("2024-01-01T00:00:00Z", system_random_source()).value());
}

// Builds a header with a single active device grant holding the public halves of the device's
// keys. Pass the device that seals the records, because RecordOpener takes the signer's key from
// this header.
VaultFileHeaderV3 header_for(const DeviceIdentity& device) {
  VaultFileHeaderV3 h;
  h.file_format_version = 3;
  h.schema_version = 3;
  h.vault_id = SecureString(kVaultId);
  h.created_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  h.updated_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  h.cipher_suite = SecureString(std::string_view("P3-P256-HKDF-SHA256-AES256GCM"));
  DeviceGrantV3 g;
  g.device_id = device.device_id.clone();
  g.status = SecureString(std::string_view("active"));
  g.created_at = device.created_at.clone();
  g.encryption_public_key = device.encryption_public_key.clone();
  g.signing_public_key = device.signing_public_key.clone();
  h.devices.push_back(std::move(g));
  return h;
}

// An item payload whose encoded bytes come to about `bytes`.
RecordPayloadV3 item_of_size(std::size_t bytes) {
  JsonObject data;
  data.set("id", JsonValue(std::string_view("item-1")));
  // The 80 bytes allow for the rest of the encoded payload: a request for 300 gives 220 characters
  // of notes. At 80 or below one character is used, since the unsigned subtraction would otherwise
  // reach zero or wrap to a huge length.
  data.set("notes", JsonValue(std::string_view(std::string(bytes > 80 ? bytes - 80 : 1, 'n'))));
  // Filled by position, so the order must follow RecordPayloadV3. The type "item" and id "item-1"
  // match what the benchmarks pass to compute_record_id.
  return {3,
          SecureString(std::string_view("item")),
          SecureString(std::string_view("item-1")),
          false,
          std::nullopt,
          JsonValue(std::move(data))};
}

// The sealing side receives the payload unencoded, so any encoding it does counts as its overhead.
// The reference side starts from bytes encoded before the loop and pays only for the three
// primitives.
void BM_SealRecord(benchmark::State& state) {
  const RootKey root = root_key();
  const DeviceIdentity device = identity();
  const RecordPayloadV3 payload = item_of_size(static_cast<std::size_t>(state.range(0)));
  const SecureString rid = compute_record_id(root, kVaultId, "item", "item-1").value();
  const SecureString plaintext = encode_record_payload(payload);
  auto gcm = std::move(crypto::Aes256Gcm::create(root).value());
  // Nonce and associated data are constant because the reference output is discarded. Code that
  // keeps its ciphertext needs a new nonce for each message under the same key.
  const std::vector<std::uint8_t> nonce(12, 1), aad(180, 2);
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          benchmark::DoNotOptimize(seal_record_revision(root, kVaultId, device, rid.view(), std::nullopt,
                                                        "2024-01-01T00:00:00Z", payload, system_random_source()));
        },
        [&] {
          auto sealed = gcm.seal(nonce, aad, as_bytes(plaintext.view()));
          // The steps are chained: the digest covers the associated data and the new ciphertext,
          // and the signature covers the digest, so consuming the signature keeps all three in the
          // measurement.
          const auto digest = crypto::sha256({aad, *sealed});
          benchmark::DoNotOptimize(device.signing_key.sign_digest(digest));
        });
  }
  timing.report(state, "sign_gcm_sha256", plaintext.size());
}
// At 300 bytes the fixed cost of the signature weighs most; at 16384 the per-byte cost of
// encryption and hashing counts for more.
BENCHMARK(BM_SealRecord)->Arg(300)->Arg(16384)->UseManualTime();

// Sealing, signing and key preparation for the reference happen once before the loop, so the
// passes compare opening work only.
void BM_OpenRecord(benchmark::State& state) {
  const RootKey root = root_key();
  const DeviceIdentity device = identity();
  const VaultFileHeaderV3 header = header_for(device);
  const RecordPayloadV3 payload = item_of_size(static_cast<std::size_t>(state.range(0)));
  const SecureString rid = compute_record_id(root, kVaultId, "item", "item-1").value();
  const RecordRevisionV3 revision = seal_record_revision(root, kVaultId, device, rid.view(), std::nullopt,
                                                         "2024-01-01T00:00:00Z", payload, system_random_source())
                                        .value();
  const SecureString plaintext = encode_record_payload(payload);
  auto gcm = std::move(crypto::Aes256Gcm::create(root).value());
  const std::vector<std::uint8_t> nonce(12, 1), aad(180, 2);
  // The timed gcm.open must use this same nonce and associated data, or its tag check fails and
  // the reference no longer measures a successful open.
  const auto sealed = gcm.seal(nonce, aad, as_bytes(plaintext.view())).value();
  const auto digest = crypto::sha256({aad, sealed});
  const auto signature = device.signing_key.sign_digest(digest).value();
  // Prepared outside the loop to match the opener, which also keeps its prepared key between
  // calls; otherwise the reference would pay for key setup in each pass and flatter the ratio.
  auto verifier = std::move(crypto::P256VerifyKey::create(device.signing_key.public_key()).value());
  RecordOpener opener(root, header);  // prepares the signer's key on first use, as over a whole file
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(opener.open(revision)); },
        [&] {
          // Hashed again in every pass, although the result equals `digest`, because a reader has
          // to compute it before it can verify a signature.
          const auto d = crypto::sha256({aad, sealed});
          benchmark::DoNotOptimize(verifier.verify_digest(d, signature));
          benchmark::DoNotOptimize(gcm.open(nonce, aad, sealed));
        });
  }
  timing.report(state, "verify_gcm_sha256", plaintext.size());
}
BENCHMARK(BM_OpenRecord)->Arg(300)->Arg(16384)->UseManualTime();

// Every item field derives from the index alone, so two calls with the same count give identical
// items and differ only in the document's updated_at. The reseal benchmark depends on this: random
// content would turn its single edit into 100,000.
TolvaneVaultPlaintext big_document(std::size_t items, std::string_view updated_at) {
  TolvaneVaultPlaintext doc;
  doc.version = 1;
  doc.id = SecureString(std::string_view("doc"));
  doc.created_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  doc.updated_at = SecureString(updated_at);
  doc.items.reserve(items);
  for (std::size_t i = 0; i < items; ++i) {
    JsonObject item;
    const std::string id = "item-" + std::to_string(i);
    item.set("id", JsonValue(std::string_view(id)));
    item.set("name", JsonValue(std::string_view("Account " + std::to_string(i))));
    item.set("username", JsonValue(std::string_view("user" + std::to_string(i) + "@example.com")));
    item.set("password", JsonValue(std::string_view("pw-" + std::to_string(i * 7919))));
    item.set("updatedAt", JsonValue(std::string_view("2024-01-01T00:00:00Z")));
    doc.items.emplace_back(std::move(item));
  }
  return doc;
}

// Times the search for one change in a large vault plus the sealing it causes. All records are
// sealed once beforehand and stay installed for every pass.
void BM_ResealOneEdit(benchmark::State& state) {
  constexpr std::size_t kItems = 100000;
  const RootKey root = root_key();
  const DeviceIdentity device = identity();
  const VaultFileHeaderV3 header = header_for(device);
  std::vector<RecordRevisionV3> records;
  RecordMap map;
  {
    // With `records` and `map` still empty, this first call seals the whole document. The inner
    // scope releases that document and the result before the second large one is built.
    const TolvaneVaultPlaintext first = big_document(kItems, "2024-01-01T00:00:00Z");
    auto resealed = reseal_vault_records(first, root, kVaultId, device, records, map, system_random_source());
    // Installing happens only here. The timed pass drops its result, so `records` and `map` keep
    // the state before the edit and every iteration finds the same change.
    install_resealed_records(std::move(resealed.value()), records, map);
  }
  // One edit: an item's name and time, and the document's time.
  TolvaneVaultPlaintext edited = big_document(kItems, "2024-02-01T00:00:00Z");
  edited.items[kItems / 2].as_object()->set("name", JsonValue(std::string_view("Renamed")));
  edited.items[kItems / 2].as_object()->set("updatedAt", JsonValue(std::string_view("2024-02-01T00:00:00Z")));
  const RecordPayloadV3 one = item_of_size(300);
  const SecureString rid = compute_record_id(root, kVaultId, "item", "item-1").value();
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto resealed = reseal_vault_records(edited, root, kVaultId, device, records, map, system_random_source());
          // The edit adds and removes no item, so the entry count stays at 100,002, the item count
          // plus two. The check keeps a failed or incomplete reseal from passing as a fast one.
          if (!resealed || resealed->entries.size() != kItems + 2) state.SkipWithError("reseal failed");
        },
        [&] {
          benchmark::DoNotOptimize(seal_record_revision(root, kVaultId, device, rid.view(), std::nullopt,
                                                        "2024-01-01T00:00:00Z", one, system_random_source()));
          // Takes the full record list, so the reference also includes the part of the work that
          // grows with the vault, not just the sealing of one record.
          benchmark::DoNotOptimize(
              seal_manifest(root, ManifestHeaderView::of(header), records, {}, system_random_source()));
        });
  }
  // The byte count of 1 is nominal, as an edit has no natural text size; read the ratio and the
  // times here, not the throughput.
  timing.report(state, "seal_plus_manifest", 1);
}
// A fixed iteration count avoids trial runs, each of which would repeat the costly sealing of all
// 100,000 records.
BENCHMARK(BM_ResealOneEdit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Returns wall seconds from starting the shell until the command has exited, or -1 if it cannot
// start or exits with an error. Process start-up is part of the figure.
double time_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[256];
  // Reads to the end of the output and discards it, so that the command neither blocks on a full
  // pipe nor writes to a closed one.
  while (std::fread(buf, 1, sizeof buf, p) > 0) {
  }
  // Waits for the shell, whose status is that of the last command in a pipeline. A missing argon2
  // program therefore gives a nonzero status, even though printf succeeded.
  if (::pclose(p) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alternates one wrap here with one run of the program, so slow changes in machine load affect
// both totals alike.
void BM_CredentialWrap(benchmark::State& state) {
  const RootKey root = root_key();
  // The -k value is in KiB: 262144 / 1024 = 256 MiB. printf adds no newline, which would otherwise
  // become part of the password read from standard input.
  const std::string cli =
      "printf '%s' 'bench-password' | /usr/bin/argon2 bench-salt-0123456789 -id -t 3 -k 262144 -p 2 -l 32 -r";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto wrap = build_credential_wrap(root, kVaultId, as_bytes("bench-password"), std::nullopt, system_random_source());
    // The clock is read before the result is checked, so only the wrap itself is counted.
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!wrap) state.SkipWithError("wrap failed");
    const double t = time_command(cli);
    if (t < 0) state.SkipWithError("argon2 program failed");
    theirs += t;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["argon2_cli_s"] = theirs / n;
  // Dividing the totals gives the same ratio as dividing the two averages, since both cover the
  // same iterations.
  state.counters["ratio_vs_cli"] = ours / theirs;
}
// Without manual time, the library's own time column spans the wrap and the external program
// together; the separate figures are in the counters.
BENCHMARK(BM_CredentialWrap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
