// The Google CSV import at its limits, on two files: 10,000 records just
// under 10 MiB (quoted notes holding commas, quotes and CR LF), and 10,000
// short records of 20 fields (200,000 fields). The source checks with the
// record reader, read_google_csv, and import.apply through the exported
// function (into a new vault each time) are each set against Python's
// csv.reader reading the same text, timed in a python3 process this run
// starts (bytes decoded, then every record listed).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/export_session.hpp"
#include "import/csv_records.hpp"
#include "import/google_csv.hpp"
#include "support/codec.hpp"
#include "support/random_source.hpp"
#include "support/text.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane {
namespace {

// Each record is at most 1,074 bytes: a note of 1,010 with its quotes and up to 64 for the rest.
// The size is tested before a record is appended, so stopping 1,100 bytes short keeps the file
// under 10 MiB. The count limit leaves room for the header within 10,000 records.
std::string large_file() {
  std::string text = "name,url,username,password,note\r\n";
  for (int i = 0; text.size() < 10'485'760 - 1'100 && i < 9'999; ++i) {
    // Adds 42 bytes at a time, so the note passes 1,000 at 1 + 24 × 42 = 1,009 and the closing
    // quote makes 1,010. Doubled quotes stand for one quote inside a quoted CSV field.
    std::string note = "\"";
    while (note.size() < 1'000) note += "a note, with \"\"quotes\"\" and\r\nline breaks; ";
    note += "\"";
    text += "Site " + std::to_string(i) + ",https://site" + std::to_string(i) + ".example/login,user" +
            std::to_string(i) + ",pw-" + std::to_string(i * 7919) + "," + note + "\r\n";
  }
  return text;
}

// Five filled fields and the fifteen from the inner loop make 20 per row. The 9,999 rows and the
// header give 10,000 records, which puts the weight on field handling instead of on bytes.
std::string short_rows_file() {
  std::string text = "name,url,username,password,note,,,,,,,,,,,,,,,\n";
  for (int i = 0; i < 9'999; ++i) {
    text += "n,s" + std::to_string(i) + ".example,u,p,x";
    for (int f = 5; f < 20; ++f) text += ",f";
    text += "\n";
  }
  return text;
}

// Thread CPU seconds of python3 listing csv.reader's records of the file
// (decoding included), the best of five.
double python_seconds(const std::string& text) {
  // `mkstemp` writes the final name into this array, so it must be a writable buffer and not a
  // pointer to a literal.
  char data[] = "/tmp/tolvane-import-bench-XXXXXX";
  const int fd = mkstemp(data);
  // Zero means that no time was obtained; `against_python` then stops the benchmark with an error.
  if (fd < 0) return 0;
  std::FILE* file = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  // Closing flushes the text to disk, which must happen before python3 opens the file.
  std::fclose(file);
  const std::string script =
      "import csv, io, sys, time\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    start = time.thread_time()\n"
      "    rows = list(csv.reader(io.StringIO(raw.decode('utf-8'), newline='')))\n"
      "    best = min(best, time.thread_time() - start)\n"
      "print(best, len(rows))\n";
  // The script goes through a file of its own, so its quotes and line breaks need no shell
  // escaping.
  char code[] = "/tmp/tolvane-import-bench-py-XXXXXX";
  const int cfd = mkstemp(code);
  std::FILE* cfile = fdopen(cfd, "w");
  std::fputs(script.c_str(), cfile);
  std::fclose(cfile);
  double seconds = 0;
  if (std::FILE* pipe = popen((std::string("/usr/bin/python3 ") + code + " " + data).c_str(), "r")) {
    long rows = 0;
    // Both numbers must arrive and at least one row must have been read. A missing interpreter or
    // a script that fails prints neither, and the time becomes 0.
    if (std::fscanf(pipe, "%lf %ld", &seconds, &rows) != 2 || rows <= 0) seconds = 0;
    pclose(pipe);
  }
  std::remove(data);
  std::remove(code);
  return seconds;
}

// The first call builds both texts, whichever is asked for. They live until the program ends, so
// the returned reference can be kept.
const std::string& file_of(int which) {
  static const std::string large = large_file();
  static const std::string short_rows = short_rows_file();
  return which == 0 ? large : short_rows;
}

// Runs python3 for both files on the first call and keeps the results, so callers ask for it
// before their timed loop and later benchmarks reuse the same baseline.
double baseline_of(int which) {
  static const double large = python_seconds(file_of(0));
  static const double short_rows = python_seconds(file_of(1));
  return which == 0 ? large : short_rows;
}

// Times `subject` on the file chosen by the benchmark's argument, 0 for the large one and 1 for
// the short rows, in the calling thread's CPU time, as the Python script does for its own thread.
template <class Fn>
void against_python(benchmark::State& state, Fn&& subject) {
  const std::string& text = file_of(static_cast<int>(state.range(0)));
  const double python = baseline_of(static_cast<int>(state.range(0)));
  if (python <= 0) {
    state.SkipWithError("python3 did not report its time");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const double start = bench::thread_cpu_seconds();
    subject(text);
    const double spent = bench::thread_cpu_seconds() - start;
    total += spent;
    state.SetIterationTime(spent);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["python_ms"] = python * 1e3;
  // Mean time per iteration over Python's best pass: 10 iterations taking 0.5 s in total against
  // 0.1 s give 0.5, twice as fast as Python.
  state.counters["ratio_to_python_csv"] = total / static_cast<double>(state.iterations()) / python;
}

void BM_CsvChecksAndRecords(benchmark::State& state) {
  against_python(state, [](const std::string& text) {
    // The length is counted in UTF-16 units, not bytes, and only when the text is valid UTF-8. The
    // records are read whatever the result, so the reader is always part of the time.
    bool ok = is_valid_utf8(text) && utf16_length(text) <= imports::kMaxCsvSourceUnits;
    auto records = imports::read_csv_records(text);
    ok = ok && records.ok();
    benchmark::DoNotOptimize(ok);
  });
}

void BM_ReadGoogleCsv(benchmark::State& state) {
  against_python(state, [](const std::string& text) {
    // A constant time is passed in, so the work does not depend on when the benchmark runs.
    auto batch = imports::read_google_csv(
        text, ServiceContext{UtcDateTime{1'700'000'000'000}, system_random_source(), kNoReopeningBound});
    benchmark::DoNotOptimize(batch.ok());
  });
}

// import.apply into a new vault: the vault's creation and lock are not timed.
void BM_ImportApplyRequest(benchmark::State& state) {
  const std::string& text = file_of(static_cast<int>(state.range(0)));
  // Encoded once before the loop, so the caller's base64 work is not timed; handling the encoded
  // text within the request is.
  const std::string members =
      R"("format":"google-csv","sourceBase64":")" +
      base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
      R"(","reveal":"userVisible")";
  const double python = baseline_of(static_cast<int>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    const std::string session = bench::untimed_vault_session(state);
    // An empty handle means the helper has already marked the benchmark as failed, so nothing more
    // is reported.
    if (session.empty()) return;
    const double start = bench::thread_cpu_seconds();
    const std::string reply = bench::send_import(session, members);
    const double spent = bench::thread_cpu_seconds() - start;
    total += spent;
    state.SetIterationTime(spent);
    state.PauseTiming();
    // The reply is searched as text, without parsing. This also catches an import that was
    // answered but changed nothing, which would otherwise be counted as a fast run.
    if (reply.find("\"changed\":true") == std::string::npos) {
      state.SkipWithError(("import.apply failed: " + reply.substr(0, 200)).c_str());
      return;
    }
    // Each iteration opens its own session, so it is locked here, with the timer paused, before
    // the next one is created.
    bench::lock_vault_session(session);
    state.ResumeTiming();
  }
  state.counters["ratio_to_python_csv"] = total / static_cast<double>(state.iterations()) / python;
}

BENCHMARK(BM_CsvChecksAndRecords)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGoogleCsv)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The count is fixed because the library would otherwise choose it from the manual time alone,
// which leaves out creating and locking a vault in each iteration, and the run could take far
// longer than the time it reports.
BENCHMARK(BM_ImportApplyRequest)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
