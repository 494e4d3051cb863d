// import.apply of the KDBX 4 database that kdbx_bench opens (10,000 entries
// in 50 groups, one history version each; Argon2d 64 MiB, t=2, p=2) through
// the exported function into a session from vault.create, against
// keepassxc-cli listing the same file (ls -R) in the same run. Both sides in
// CPU seconds of the process (the Argon2 lanes and the XML stage run on
// threads of their own; the child's from the system's accounting), wall
// seconds too.
//
// Imported attachments cannot be sealed yet, so the request runs on the same
// database written without its few attachments; the parts are timed on the
// file with them: the opening, the walk, the database's release, and the merge
// with its validation. The commit is what the request takes beyond the parts.

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/export_session.hpp"
#include "bench/keepass_bench_files.hpp"
#include "import/keepass_source.hpp"
#include "import/keepass_walk.hpp"
#include "import/merge.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "support/codec.hpp"
#include "support/random_source.hpp"

namespace tolvane {
namespace {

constexpr UtcDateTime kNow{1'700'000'000'000};

void BM_KeePassImportRequest(benchmark::State& state) {
  const std::string path = bench::kdbx4_bench_database(10'000, false);
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const std::string members = R"("format":"keepass-kdbx","sourceBase64":")" +
                              base64_encode(bench::read_bench_file(path)) +
                              R"(","password":"pw","reveal":"userVisible")";
  double ours = 0, theirs = 0, ours_wall = 0, theirs_wall = 0;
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
  double open = 0, walk = 0, release = 0, merge = 0;
  for (auto _ : state) {
    const double c0 = bench::process_cpu_seconds();
    auto db =
        std::make_unique<Result<keepass::KeePassDatabase, keepass::KeePassOpenError>>(keepass::open_keepass_database(
            file, keepass::keepass_key_with_password(keepass::KeePassKey{}, "pw"), system_random_source()));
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
    core::TolvaneVaultPlaintext document;
    document.version = 1;
    document.id = SecureString(std::string_view("d"));
    document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
    document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
    const double c4 = bench::process_cpu_seconds();
    auto merged = imports::merge_import_batch(std::move(document), std::move(batch),
                                              ServiceContext{kNow, system_random_source()});
    const double c5 = bench::process_cpu_seconds();
    if (!merged) {
      state.SkipWithError(std::string(merged.error().message).c_str());
      return;
    }
    open += c1 - c0;
    walk += c2 - c1;
    release += c3 - c2;
    merge += c5 - c4;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_cpu_s"] = open / n;
  state.counters["walk_cpu_s"] = walk / n;
  state.counters["release_cpu_s"] = release / n;
  state.counters["merge_validate_cpu_s"] = merge / n;
}
BENCHMARK(BM_KeePassImportParts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
