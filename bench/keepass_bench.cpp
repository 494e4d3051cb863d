// KeePass reader hot paths.
//
//   AesKdf       rounds per second of the transform, as a ratio against bulk
//                AES-256 decryption (CBC, all blocks independent) in the same
//                run, and the projected time of the 10^8-round worst case.
//   Argon2d      the crypto module's Argon2d hash behind derive_argon2_key, at
//                64 MiB/t=2/p=2 and 256 MiB/t=3/p=4, with and without huge
//                pages (derive_argon2_key always asks for them), each
//                iteration also timing the argon2
//                program on the same parameters: ratio = ours / argon2.
//   Gunzip       gunzip_limited of a 64 MiB payload against zcat on the same
//                bytes: ratio = ours / zcat.
//   Kdb1Open     open_keepass_database on a 10,000-entry, 50-group version-1
//                file written by File::KeePass, against the same object
//                written by it as KDBX 3 and opened the same way, each minus
//                its key derivation (timed alone at the same rounds):
//                ratio = (kdb - its KDF) / (kdbx - its KDF). Also where the
//                version-1 time goes: body decryption and content hash, the
//                record readers, and the UUID draws alone. Thread CPU time
//                throughout.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/keepass_bench_files.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/decompress.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/format/key.hpp"
#include "keepass/kdb/header.hpp"
#include "keepass/kdb/records.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "support/byte_cursor.hpp"
#include "support/codec.hpp"
#include "support/crypto/argon2.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/symmetric.hpp"
#include "support/random.hpp"
#include "tests/keepass/reader_context.hpp"

namespace {

using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

// Wall time of a shell command; negative on failure. Its output goes to
// `output` when given.
double time_command(const std::string& command, std::string* output = nullptr) {
  const auto start = Clock::now();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    if (output != nullptr) output->append(buf, n);
  }
  if (::pclose(p) != 0) return -1;
  return seconds_since(start);
}

std::array<std::uint8_t, 32> composite_key() {
  std::array<std::uint8_t, 32> k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>('a' + i % 26);
  return k;
}

void BM_AesKdf(benchmark::State& state) {
  const auto rounds = static_cast<std::uint64_t>(state.range(0));
  const auto key = composite_key();
  keepass::AesKdf kdf{std::vector<std::uint8_t>(32, 7), rounds};
  // Baseline: bulk AES-256 decryption of independent blocks, 64 KiB at a time
  // (small enough that the result buffer is recycled by malloc, so the figure
  // is cipher throughput, not page faults).
  const std::vector<std::uint8_t> bulk(64 << 10, 1), iv(16, 0);
  constexpr int kBulkRepeats = 256;
  double kdf_seconds = 0, bulk_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto out = keepass::transform_aes_kdf(kdf, key);
    kdf_seconds += seconds_since(t0);
    benchmark::DoNotOptimize(out);
    t0 = Clock::now();
    for (int r = 0; r < kBulkRepeats; ++r) {
      auto plain = crypto::cbc_decrypt_blocks(crypto::CbcCipher::Aes256, kdf.seed, iv, bulk);
      benchmark::DoNotOptimize(plain);
    }
    bulk_seconds += seconds_since(t0);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double kdf_blocks_per_s = 2.0 * static_cast<double>(rounds) * iterations / kdf_seconds;
  const double bulk_blocks_per_s = static_cast<double>(bulk.size() / 16) * kBulkRepeats * iterations / bulk_seconds;
  state.counters["rounds_per_s"] = kdf_blocks_per_s / 2.0;
  state.counters["worst_case_s"] = 1e8 / (kdf_blocks_per_s / 2.0);
  state.counters["ratio_vs_bulk_aes"] = kdf_blocks_per_s / bulk_blocks_per_s;
  state.counters["cycles_per_block"] = benchmark::CPUInfo::Get().cycles_per_second / kdf_blocks_per_s;
}
BENCHMARK(BM_AesKdf)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Argon2d(benchmark::State& state) {
  const auto memory_kib = static_cast<std::uint32_t>(state.range(0));
  const auto passes = static_cast<std::uint32_t>(state.range(1));
  const auto lanes = static_cast<std::uint32_t>(state.range(2));
  const bool huge = state.range(3) != 0;
  const std::string password = "bench-password";
  const std::string salt = "bench-salt-0123456789";
  const bool have_cli = ::access("/usr/bin/argon2", X_OK) == 0;
  const std::string cli = "printf '%s' '" + password + "' | /usr/bin/argon2 " + salt + " -d -t " +
                          std::to_string(passes) + " -k " + std::to_string(memory_kib) + " -p " +
                          std::to_string(lanes) + " -l 32 -r";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    crypto::Argon2Params p{crypto::Argon2Variant::Argon2d, 0x13, memory_kib, passes, lanes, huge};
    auto t0 = Clock::now();
    auto out = crypto::argon2_hash(p, as_bytes(password), as_bytes(salt), 32);
    ours += seconds_since(t0);
    if (!out.ok()) {
      state.SkipWithError("argon2 failed");
      break;
    }
    if (have_cli) {
      std::string cli_hash;
      theirs += time_command(cli, &cli_hash);
      // Same parameters, same work: the two hashes must agree.
      if (cli_hash.rfind(hex_encode(*out), 0) != 0) {
        state.SkipWithError("argon2 program computed another hash");
        break;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  if (have_cli && theirs > 0) {
    state.counters["argon2_cli_s"] = theirs / n;
    state.counters["ratio_vs_cli"] = ours / theirs;
  }
}
BENCHMARK(BM_Argon2d)
    ->ArgNames({"KiB", "t", "p", "huge"})
    ->Args({65536, 2, 2, 1})
    ->Args({65536, 2, 2, 0})
    ->Args({262144, 3, 4, 1})
    ->Args({262144, 3, 4, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A 64 MiB payload shaped like a KeePass XML document.
std::vector<std::uint8_t> gzip_payload(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "<Entry><UUID>" + std::to_string(i * 2654435761u) + "</UUID><String><Key>Title</Key><Value>Site " +
            std::to_string(i) + "</Value></String></Entry>\n";
  }
  text.resize(size);
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(size)) + 64);
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef*>(text.data());
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

void BM_Gunzip64MiB(benchmark::State& state) {
  const auto gz = gzip_payload(keepass::kMaxExpandedBytes);
  char path[] = "/tmp/tolvane-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temp file");
    return;
  }
  ::close(fd);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
  const std::string cli = std::string("zcat ") + path + " > /dev/null";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto out = keepass::gunzip_limited(gz);
    ours += seconds_since(t0);
    if (!out.ok()) state.SkipWithError("gunzip failed");
    benchmark::DoNotOptimize(out);
    theirs += time_command(cli);
  }
  ::unlink(path);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["zcat_s"] = theirs / n;
  state.counters["ratio_vs_zcat"] = ours / theirs;
  state.SetBytesProcessed(static_cast<std::int64_t>(keepass::kMaxExpandedBytes) * state.iterations());
}
BENCHMARK(BM_Gunzip64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Version 1 against KDBX 3 ----

using ByteVector = std::vector<std::uint8_t>;
constexpr std::uint32_t kBenchRounds = 6000;
constexpr const char* kBenchPassword = "bench password";

// The KDBX 3 outer header: field id to bytes, and where the payload starts.
std::map<std::uint8_t, ByteVector> kdbx3_header(const ByteVector& file, std::size_t& payload_at) {
  std::map<std::uint8_t, ByteVector> fields;
  ByteReader r(file);
  if (!r.skip(12)) return {};
  for (;;) {
    std::uint8_t id = 0;
    std::uint16_t length = 0;
    std::span<const std::uint8_t> data;
    if (!r.read_u8(id) || !r.read_u16_le(length) || !r.read_bytes(length, data)) return {};
    if (id == 0) break;
    fields[id] = ByteVector(data.begin(), data.end());
  }
  payload_at = file.size() - r.remaining();
  return fields;
}

// Thread CPU time: the machine these run on is shared and loaded.
double cpu_now() { return tolvane::bench::thread_cpu_seconds(); }

void BM_Kdb1Open(benchmark::State& state) {
  const auto [kdb, kdbx] = bench::kdb_bench_files(TOLVANE_BINARY_DIR "/bench/kdb_bench", kBenchRounds);
  if (kdb.empty() || kdbx.empty()) {
    state.SkipWithError("File::KeePass (libfile-keepass-perl) could not write the benchmark files");
    return;
  }
  const auto header = keepass::read_kdb_header(kdb);
  std::size_t unused = 0;
  auto kdbx_fields = kdbx3_header(kdbx, unused);
  const auto password_component = crypto::sha256(as_bytes(std::string_view(kBenchPassword)));
  const auto kdbx_composite = crypto::sha256(password_component);
  const keepass::AesKdf kdb_kdf{ByteVector(header->transform_seed.begin(), header->transform_seed.end()),
                                header->transform_rounds};
  std::uint64_t kdbx_rounds = 0;
  for (std::size_t i = 0; i < 8; ++i) kdbx_rounds |= std::uint64_t{kdbx_fields[6][i]} << (8 * i);
  const keepass::AesKdf kdbx_kdf{kdbx_fields[5], kdbx_rounds};

  double kdb_open = 0, kdb_kdf_s = 0, kdbx_open = 0, kdbx_kdf_s = 0, decrypt_hash = 0, records = 0, uuids = 0;
  std::size_t entries = 0, groups = 0;
  for (auto _ : state) {
    keepass::KeePassKey key = keepass::keepass_key_with_password({}, kBenchPassword);
    double t0 = cpu_now();
    auto db = keepass::open_keepass_database(kdb, std::move(key), keepass::test::reader_context());
    kdb_open += (cpu_now() - t0);
    if (!db) {
      state.SkipWithError("the version-1 file did not open");
      return;
    }
    entries = db->entries.size();
    groups = db->groups.size() - 1;

    t0 = cpu_now();
    auto kdb_transformed = keepass::transform_aes_kdf(kdb_kdf, password_component);
    kdb_kdf_s += (cpu_now() - t0);

    t0 = cpu_now();
    auto kdbx_transformed = keepass::transform_aes_kdf(kdbx_kdf, kdbx_composite);
    kdbx_kdf_s += (cpu_now() - t0);
    benchmark::DoNotOptimize(kdbx_transformed);

    keepass::KeePassKey kdbx_key = keepass::keepass_key_with_password({}, kBenchPassword);
    t0 = cpu_now();
    auto kdbx_db = keepass::open_keepass_database(kdbx, std::move(kdbx_key), keepass::test::reader_context());
    kdbx_open += (cpu_now() - t0);
    if (!kdbx_db || kdbx_db->entries.size() != entries) {
      state.SkipWithError("the KDBX 3 file did not open to the same entries");
      return;
    }

    // Where the version-1 time goes.
    crypto::Sha256Stream master;
    master.update(header->master_seed);
    master.update(*kdb_transformed);
    const SecureBytes key_bytes = master.finish_secret();
    t0 = cpu_now();
    auto cipher = keepass::make_outer_cipher(keepass::KeePassOuterCipher::Aes256, key_bytes, header->encryption_iv);
    auto plain = cipher->decrypt(std::span(kdb).subspan(keepass::kKdbHeaderSize));
    const auto content = std::span<const std::uint8_t>(*plain).first(plain->size() - plain->back());
    benchmark::DoNotOptimize(crypto::sha256(content));
    decrypt_hash += (cpu_now() - t0);

    keepass::KeePassDatabase scratch = keepass::new_keepass_database(keepass::GroupId{});
    t0 = cpu_now();
    ByteReader reader(content);
    auto map = keepass::read_kdb_groups(scratch, header->group_count, reader, keepass::test::reader_context());
    auto read = keepass::read_kdb_entries(scratch, *map, header->entry_count, reader, keepass::test::reader_context());
    records += (cpu_now() - t0);
    benchmark::DoNotOptimize(read);

    t0 = cpu_now();
    for (std::size_t i = 0; i < entries + groups + 1; ++i) benchmark::DoNotOptimize(random_uuid_v4_bytes());
    uuids += (cpu_now() - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["kdb_open_ms"] = 1e3 * kdb_open / n;
  state.counters["kdb_kdf_ms"] = 1e3 * kdb_kdf_s / n;
  state.counters["kdbx3_open_ms"] = 1e3 * kdbx_open / n;
  state.counters["kdbx3_kdf_ms"] = 1e3 * kdbx_kdf_s / n;
  state.counters["kdb_decrypt_hash_ms"] = 1e3 * decrypt_hash / n;
  state.counters["kdb_records_ms"] = 1e3 * records / n;
  state.counters["kdb_uuid_draws_ms"] = 1e3 * uuids / n;
  state.counters["ratio_vs_kdbx3"] = (kdb_open - kdb_kdf_s) / (kdbx_open - kdbx_kdf_s);
}
BENCHMARK(BM_Kdb1Open)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
