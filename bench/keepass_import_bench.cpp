// import.apply of the KDBX 4 database that kdbx_bench opens (10,000 entries
// in 50 groups, one history version each; Argon2d 64 MiB, t=2, p=2) through
// the exported function into a session from vault.create, against
// keepassxc-cli listing the same file (ls -R) in the same run. Both sides in
// CPU seconds of the process (the Argon2 lanes and the XML stage run on
// threads of their own; the child's from the system's accounting), wall
// seconds too. The files are bench/keepass_bench_files.hpp's.
//
// The parts are timed on their own: the opening, the walk, the database's
// release, the merge with its validation, and the sealing of the attachments
// into a new vault's file. The commit is what the request takes beyond the
// parts. The vault.prepareSave that follows each import is timed apart
// (save_cpu_s): it seals the imported items that the import left unsealed. Last, the peak memory of an import at
// the limits: a source of about 50 MiB whose attachments come close to the
// reopening bound (run it alone, --benchmark_filter=PeakMemory, for a heap
// that no earlier benchmark warmed).

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/export_session.hpp"
#include "bench/keepass_bench_files.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/vault_create.hpp"
#include "import/keepass_source.hpp"
#include "import/keepass_walk.hpp"
#include "import/merge.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "platform/reopening_bound.hpp"
#include "support/codec.hpp"
#include "support/random_source.hpp"
#include "tests/keepass/reader_context.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane {
namespace {

constexpr UtcDateTime kNow{1'700'000'000'000};

// The document of the session the import goes into.
core::TolvaneVaultPlaintext empty_document() {
  core::TolvaneVaultPlaintext document;
  document.version = 1;
  document.id = SecureString(std::string_view("d"));
  document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  return document;
}

void BM_KeePassImportRequest(benchmark::State& state) {
  const std::string path = bench::kdbx4_bench_database(10'000);
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const std::string members = R"("format":"keepass-kdbx","sourceBase64":")" +
                              base64_encode(bench::read_bench_file(path)) +
                              R"(","password":"pw","reveal":"userVisible")";
  double ours = 0, theirs = 0, ours_wall = 0, theirs_wall = 0, save = 0;
  for (auto _ : state) {
    const std::string session = bench::untimed_vault_session(state);
    if (session.empty()) return;
    const double c0 = bench::process_cpu_seconds();
    const auto t0 = bench::Clock::now();
    const std::string reply = bench::send_import(session, members);
    ours_wall += bench::seconds_since(t0);
    ours += bench::process_cpu_seconds() - c0;
    state.PauseTiming();
    if (reply.find("\"changed\":true") == std::string::npos) {
      state.SkipWithError(("import.apply failed: " + reply.substr(0, 200)).c_str());
      return;
    }
    const double s0 = bench::process_cpu_seconds();
    const std::string saved = bench::send_request(
        R"({"protocolVersion":1,"requestId":"s","operation":"vault.prepareSave","payload":{"sessionHandle":")" +
        session + "\"}}");
    save += bench::process_cpu_seconds() - s0;
    if (saved.find("\"saveToken\"") == std::string::npos) {
      state.SkipWithError(("vault.prepareSave failed: " + saved.substr(0, 200)).c_str());
      return;
    }
    bench::lock_vault_session(session);
    const double cli = bench::keepassxc_list_seconds(path, theirs_wall);
    if (cli < 0) {
      state.SkipWithError("keepassxc-cli failed");
      return;
    }
    theirs += cli;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_cpu_s"] = ours / n;
  state.counters["cli_cpu_s"] = theirs / n;
  state.counters["ratio_cpu"] = ours / theirs;
  state.counters["ratio_wall"] = ours_wall / theirs_wall;
  state.counters["save_cpu_s"] = save / n;
}
BENCHMARK(BM_KeePassImportRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parts, each in process CPU seconds, on the database with attachments.
void BM_KeePassImportParts(benchmark::State& state) {
  const std::string path = bench::kdbx4_bench_database(10'000);
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const bench::FileBytes file = bench::read_bench_file(path);
  double open = 0, walk = 0, release = 0, merge = 0, seal = 0;
  for (auto _ : state) {
    const double c0 = bench::process_cpu_seconds();
    auto db =
        std::make_unique<Result<keepass::KeePassDatabase, keepass::KeePassOpenError>>(keepass::open_keepass_database(
            file, keepass::keepass_key_with_password(keepass::KeePassKey{}, "pw"), keepass::test::reader_context()));
    const double c1 = bench::process_cpu_seconds();
    if (!db->ok()) {
      state.SkipWithError("the database did not open");
      return;
    }
    auto context =
        std::make_unique<imports::KeePassImportContext>("2023-11-14T22:13:20.000Z", true, system_random_source());
    const auto walked = imports::walk_keepass_database(**db, *context);
    const double c2 = bench::process_cpu_seconds();
    db.reset();
    const double c3 = bench::process_cpu_seconds();
    if (!walked) {
      state.SkipWithError("the walk failed");
      return;
    }
    imports::ImportBatch batch;
    batch.items = std::move(context->items);
    batch.folders = std::move(context->folders);
    batch.attachments = std::move(context->attachments);
    batch.total_rows = batch.imported = batch.items.size();
    batch.deduplicate = false;
    const double c4 = bench::process_cpu_seconds();
    auto merged = imports::merge_import_batch(empty_document(), std::move(batch),
                                              ServiceContext{kNow, system_random_source(), kNoReopeningBound});
    const double c5 = bench::process_cpu_seconds();
    if (!merged) {
      state.SkipWithError(std::string(merged.error().message).c_str());
      return;
    }
    auto vault =
        core::detail::create_vault_v3_with({3, 65'536, 1, 19}, empty_document(), as_bytes("pw"), std::nullopt,
                                           std::nullopt, platform::kLibraryReopeningBound, system_random_source());
    if (!vault) {
      state.SkipWithError("the vault was not created");
      return;
    }
    std::vector<core::AttachmentRequest> requests;
    for (const imports::ImportAttachment& a : merged->attachments) {
      requests.push_back({a.item_id.view(), a.attachment_id.view(), a.data});
    }
    core::DocumentChanges changes;
    const double c6 = bench::process_cpu_seconds();
    const auto sealed = core::add_attachments(*vault, merged->document, changes, requests,
                                              platform::kLibraryReopeningBound, system_random_source());
    const double c7 = bench::process_cpu_seconds();
    if (!sealed || requests.empty()) {
      state.SkipWithError("the attachments were not sealed");
      return;
    }
    open += c1 - c0;
    walk += c2 - c1;
    release += c3 - c2;
    merge += c5 - c4;
    seal += c7 - c6;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_cpu_s"] = open / n;
  state.counters["walk_cpu_s"] = walk / n;
  state.counters["release_cpu_s"] = release / n;
  state.counters["merge_validate_cpu_s"] = merge / n;
  state.counters["seal_cpu_s"] = seal / n;
}
BENCHMARK(BM_KeePassImportParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// The database at the limits: about 46 MiB, stored uncompressed, of 5,500
// kdbx_bench entries and attachments of 26,214,400 bytes and of 14,000,000
// bytes held by two versions. The import carries about 52 MiB of
// attachments, close to where the reopening bound falls in a vault of that
// many items (15,000,000 bytes in two versions no longer fit).
std::string database_at_the_limits() {
  return bench::python_made_once(
      "/tmp/tolvane-kdbx-bench-limits.kdbx", "tests/import/keepass_oracle.py",
      R"({"version":4,"memory":67108864,"iterations":2,"parallelism":2,"compress":false,)"
      R"("bench_entries":5500,"attachments":false,"large_attachments":[[26214400,1],[14000000,2]]})");
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
double status_mib(std::string_view name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(std::string(name) + ":", 0) == 0) return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024;
  }
  return -1;
}

// The peak resident memory of the import request at the limits, above the
// process as it stood with the request text built (the text is the host's).
void BM_KeePassImportPeakMemory(benchmark::State& state) {
  const std::string path = database_at_the_limits();
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const bench::FileBytes file = bench::read_bench_file(path);
  double above = 0, peak = 0;
  for (auto _ : state) {
    const std::string session = bench::untimed_vault_session(state);
    if (session.empty()) return;
    state.PauseTiming();
    const std::string request =
        R"({"protocolVersion":1,"requestId":"i","operation":"import.apply","payload":{"sessionHandle":")" + session +
        R"(","format":"keepass-kdbx","sourceBase64":")" + base64_encode(file) +
        R"(","password":"pw","reveal":"userVisible"}})";
    // Resets the peak to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_mib("VmRSS");
    state.ResumeTiming();
    const std::string reply = bench::send_request(request);
    state.PauseTiming();
    peak = std::max(peak, status_mib("VmHWM"));
    above = std::max(above, status_mib("VmHWM") - before);
    if (reply.find("\"changed\":true") == std::string::npos) {
      state.SkipWithError(("import.apply failed: " + reply.substr(0, 200)).c_str());
      return;
    }
    bench::lock_vault_session(session);
    state.ResumeTiming();
  }
  state.counters["source_mib"] = static_cast<double>(file.size()) / 1'048'576;
  state.counters["peak_rss_mib"] = peak;
  state.counters["peak_above_request_mib"] = above;
}
BENCHMARK(BM_KeePassImportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
