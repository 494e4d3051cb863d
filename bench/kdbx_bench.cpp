// Opening a KDBX 4 database (10,000 entries in 50 groups, one history version
// each, a few attachments; Argon2d 64 MiB, t=2, p=2) against keepassxc-cli
// listing the same file in the same run, and on a one-entry file with the same
// key derivation; the files are bench/keepass_bench_files.hpp's. Both sides
// are timed in CPU seconds (the child's from the system's accounting), which a
// loaded machine disturbs less than wall time; wall seconds are reported too.
//
// The XML stage on that database's XML against expat alone (no handlers) on
// the same buffer.
#include <expat.h>

#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/keepass_bench_files.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/xml/stage.hpp"
#include "tests/keepass/reader_context.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::bench;

void BM_OpenKdbx4(benchmark::State& state) {
  const std::string path = kdbx4_bench_database(static_cast<std::size_t>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const FileBytes file = read_bench_file(path);
  double ours_cpu = 0, theirs_cpu = 0, ours_wall = 0, theirs_wall = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    auto db = keepass::open_keepass_database(file, keepass::keepass_key_with_password(keepass::KeePassKey{}, "pw"),
                                             keepass::test::reader_context());
    ours_wall += seconds_since(t0);
    ours_cpu += process_cpu_seconds() - c0;
    if (!db.ok()) {
      state.SkipWithError(keepass::format_keepass_open_error(db.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
    const double cli = keepassxc_list_seconds(path, theirs_wall);
    if (cli < 0) {
      state.SkipWithError("keepassxc-cli failed");
      return;
    }
    theirs_cpu += cli;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["cli_cpu_s"] = theirs_cpu / n;
  state.counters["ratio_cpu"] = ours_cpu / theirs_cpu;
  state.counters["ours_wall_s"] = ours_wall / n;
  state.counters["cli_wall_s"] = theirs_wall / n;
  state.counters["ratio_wall"] = ours_wall / theirs_wall;
}
BENCHMARK(BM_OpenKdbx4)->Arg(10'000)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XmlStage(benchmark::State& state) {
  const std::string path = kdbx4_bench_database(10'000);
  if (path.empty()) {
    state.SkipWithError("the maker could not write the database");
    return;
  }
  const FileBytes file = read_bench_file(path);
  auto payload = keepass::decrypt_kdbx4(file, keepass::keepass_key_with_password(keepass::KeePassKey{}, "pw"));
  if (!payload.ok()) {
    state.SkipWithError("decryption failed");
    return;
  }
  const auto xml = payload->xml();
  // CPU seconds of the whole process: the stage reads the document on this
  // thread (its one expat pass, budget included) and converts it on its
  // worker while the caller waits, so this counts both.
  double ours = 0, expat = 0, ours_wall = 0, expat_wall = 0;
  for (auto _ : state) {
    auto stream = keepass::make_inner_stream_cipher(payload->config.inner_stream, {});
    const double c0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    auto db = keepass::parse_kdbx_xml(xml, payload->binaries, stream);
    ours_wall += seconds_since(t0);
    ours += process_cpu_seconds() - c0;
    if (!db.ok()) {
      state.SkipWithError(keepass::format_keepass_xml_error(db.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
    const double c1 = process_cpu_seconds();
    const auto t1 = Clock::now();
    XML_Parser p = XML_ParserCreate("UTF-8");
    const auto status = XML_Parse(p, reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()), 1);
    XML_ParserFree(p);
    expat_wall += seconds_since(t1);
    expat += process_cpu_seconds() - c1;
    if (status != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(xml.size()) / 1e6;
  state.counters["xml_mb"] = mb;
  state.counters["ours_mb_s"] = mb * n / ours;
  state.counters["expat_mb_s"] = mb * n / expat;
  state.counters["ratio_cpu"] = ours / expat;
  state.counters["ratio_wall"] = ours_wall / expat_wall;
}
BENCHMARK(BM_XmlStage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv); }
