// Format-3 vault file of 100,000 record revisions and 100 attachments of 100
// chunks each. Reading (parse_vault_file: one tree parse plus the typed
// records) is timed against the bare tree parse and the bare value parse of
// the same text; writing (write_vault_file_v3_json) against the sorted value
// writer on the same content. Each benchmark reports MB/s of both and the
// ratio ours / baseline (lower is better; the target is 1.5 or less).
// EmbeddedSize: the one-walk count of the text's escaped length that bounds
// every handed-out file (embedded_vault_file_v3_size) against writing the
// text (write_vault_file_v3_json, what serialising a file does after its
// structure check); it must be far cheaper.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <variant>

#include "bench/bench_support.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::core;

// `length` characters of base64 noise, each text from its own seed.
SecureString noise(std::mt19937_64& rng, std::size_t length) {
  // Each call advances the shared generator by one step for the seed, so a text's content depends
  // on every draw before it. Adding or reordering a draw in sample_file changes all the noise that
  // follows.
  std::string text;
  // The cast keeps the low 32 bits, and setting bit 0 makes the seed odd, so it can never be zero.
  bench::append_base64_noise(text, length, static_cast<std::uint32_t>(rng() | 1));
  return SecureString(text);
}

// Built on the first call and kept for the program's life, so the benchmarks share one file and
// none of them may change it. The fixed seed gives the same content in each run, which keeps
// figures from different runs comparable.
const VaultFileV3& sample_file() {
  static const VaultFileV3 file = [] {
    std::mt19937_64 rng(3);
    VaultFileV3 f;
    f.header.file_format_version = 3;
    f.header.schema_version = 3;
    f.header.vault_id = noise(rng, 22);
    f.header.created_at = SecureString("2026-01-01T00:00:00.123+00:00");
    f.header.updated_at = SecureString("2026-02-01T00:00:00+00:00");
    f.header.cipher_suite = SecureString("tolvane-v3");
    f.header.credential_wrap = {SecureString("argon2id"),
                                {3, 65536, 4, 19},
                                noise(rng, 22),
                                noise(rng, 43),
                                SecureString("hkdf-sha-256"),
                                noise(rng, 43),
                                SecureString("aes-256-gcm"),
                                noise(rng, 16),
                                noise(rng, 64)};
    // This loop has to come before the records, because each of them clones the id of devices[0].
    for (int d = 0; d < 4; ++d) {
      DeviceGrantV3 g{noise(rng, 22),
                      SecureString("active"),
                      SecureString("2026-01-01T00:00:00+00:00"),
                      std::nullopt,
                      noise(rng, 122),
                      noise(rng, 122),
                      DeviceRootGrantV3{SecureString("ecdh-p256-hkdf-sha-256"), noise(rng, 122), noise(rng, 43),
                                        SecureString("aes-256-gcm"), noise(rng, 16), noise(rng, 64)}};
      f.header.devices.push_back(std::move(g));
    }
    // Reserving the full count keeps the vector from moving revisions to a larger buffer while it
    // fills.
    f.records.reserve(100000);
    for (int r = 0; r < 100000; ++r) {
      // Braced initialisers run left to right, so the draws happen in a fixed order. The optional
      // id is left out where r is a multiple of 3 (0, 3, 6 and so on, 33,334 of the 100,000), so
      // both the absent and the present form are read and written. The longest text varies from
      // 200 to 599 characters.
      RecordRevisionV3 rev{noise(rng, 43),
                           noise(rng, 22),
                           f.header.devices[0].device_id.clone(),
                           r % 3 == 0 ? std::nullopt : std::optional<SecureString>(noise(rng, 22)),
                           SecureString("2026-01-01T00:00:00.5+00:00"),
                           noise(rng, 16),
                           noise(rng, 200 + rng() % 400),
                           noise(rng, 86)};
      f.records.push_back(std::move(rev));
    }
    // Attachment a takes the id of record a, so the records must exist first and be at least as
    // many as the attachments. The sizes given are plain numbers: the second is 104,857,600, yet
    // each chunk holds only a 200-character text, so they add almost nothing to the file's length.
    for (int a = 0; a < 100; ++a) {
      AttachmentV3 att{
          noise(rng, 22), f.records[static_cast<std::size_t>(a)].record_id.clone(), 1048576, 100 * 1048576ULL, {}};
      for (std::uint64_t c = 0; c < 100; ++c) att.chunks.push_back({c, noise(rng, 16), noise(rng, 200)});
      f.attachments.push_back(std::move(att));
    }
    f.manifest = {noise(rng, 16), noise(rng, 2000)};
    return f;
  }();
  return file;
}

// Written once from sample_file, so calling this also builds the file. The text is static, which
// keeps views into it valid for as long as the benchmarks run.
const SecureString& sample_text() {
  static const SecureString text = [] {
    SecureString out;
    write_vault_file_v3_json(sample_file(), out);
    return out;
  }();
  return text;
}

void BM_ReadFile(benchmark::State& state, bool tree_baseline) {
  // Fetched ahead of the loop so that generating and writing the sample stays out of the
  // measurement.
  const std::string_view text = sample_text().view();
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          // The result is local to the lambda, as the tree and the value are below, so releasing
          // the memory falls inside the call on both sides.
          auto file = parse_vault_file(text);
          // A refused text, or one read as another format, would give a meaningless time, so it is
          // reported as an error. ok() is tested first because the result is dereferenced next.
          if (!file.ok() || !std::holds_alternative<VaultFileV3>(*file)) state.SkipWithError("vault file refused");
          benchmark::DoNotOptimize(file);
        },
        [&] {
          if (tree_baseline) {
            auto tree = parse_json_tree(text);
            benchmark::DoNotOptimize(tree);
          } else {
            auto value = parse_json_value(text);
            benchmark::DoNotOptimize(value);
          }
        });
  }
  timing.report(state, tree_baseline ? "json_tree" : "json_value", text.size());
}

void BM_WriteFile(benchmark::State& state) {
  // Parsed once outside the loop, since the baseline measures only writing this value. It also
  // builds sample_file, so the call in the loop just returns a reference.
  auto value = parse_json_value(sample_text().view());
  if (!value.ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  bench::PairedTiming timing;
  std::size_t bytes = 0;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          // Each iteration starts from an empty string, so the cost of growing the output is
          // counted.
          SecureString out;
          write_vault_file_v3_json(sample_file(), out);
          bytes = out.size();
          benchmark::DoNotOptimize(out);
        },
        [&] {
          SecureString reference = to_json_text(*value);
          benchmark::DoNotOptimize(reference);
        });
  }
  timing.report(state, "json_writer", bytes);
}

void BM_EmbeddedSize(benchmark::State& state) {
  // Fetched before the loop, so a first call that has to build the file is not timed.
  const VaultFileV3& file = sample_file();
  bench::PairedTiming timing;
  std::size_t bytes = 0;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(embedded_vault_file_v3_size(file)); },
        [&] {
          SecureString out;
          write_vault_file_v3_json(file, out);
          // The byte count comes from the baseline, the side that produces the text.
          bytes = out.size();
          benchmark::DoNotOptimize(out);
        });
  }
  timing.report(state, "file_writer", bytes);
}

// With manual time the library uses the iteration time set on the state in place of its own clock,
// and MinTime asks for at least two seconds of it.
BENCHMARK_CAPTURE(BM_ReadFile, vs_tree, true)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReadFile, vs_value, false)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EmbeddedSize)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
