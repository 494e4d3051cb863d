#pragma once
// What the benchmarks share: their clocks, and the timing of a subject against
// its baseline in the same loop, so that every result is a ratio measured in
// the same run.

#include <benchmark/benchmark.h>
#include <time.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: unlike wall time, it leaves out what other
// processes take from a loaded machine.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Appends `count` characters of the base64 alphabet drawn by a xorshift
// generator from `seed`: incompressible text that reads like key or file data.
inline void append_base64_noise(std::string& out, std::size_t count, std::uint32_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    out += kAlphabet[seed & 63u];
  }
}

// Keeps freed memory in the process. Otherwise glibc hands the top of the heap
// back to the kernel each time a large document is freed, and whichever of two
// timed parts runs next pays the page faults of a cold heap; a host process
// that keeps working has a warm heap. Call first thing in main().
inline void keep_heap_warm() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
#endif
}

// Google Benchmark's main with a warm heap.
inline int run_benchmarks(int argc, char** argv) {
  keep_heap_warm();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// A subject and its baseline, each timed once per benchmark iteration in the
// thread's CPU time. The two take turns at going first, so that neither always
// finds the caches warm; the subject's time is the iteration's manual time
// (register the benchmark with UseManualTime()).
class PairedTiming {
 public:
  template <class Subject, class Baseline>
  void time(benchmark::State& state, Subject&& subject, Baseline&& baseline) {
    double subject_seconds = 0;
    double baseline_seconds = 0;
    if (baseline_first_) {
      baseline_seconds = timed(baseline);
      subject_seconds = timed(subject);
    } else {
      subject_seconds = timed(subject);
      baseline_seconds = timed(baseline);
    }
    baseline_first_ = !baseline_first_;
    subject_ += subject_seconds;
    baseline_ += baseline_seconds;
    state.SetIterationTime(subject_seconds);
  }

  // Counters "MB/s" and "<baseline>_MB/s" for `bytes` handled per iteration,
  // and "ratio_to_<baseline>": the subject's time over the baseline's.
  void report(benchmark::State& state, const std::string& baseline, std::size_t bytes) const {
    const double megabytes = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MB/s"] = megabytes / subject_;
    state.counters[baseline + "_MB/s"] = megabytes / baseline_;
    state.counters["ratio_to_" + baseline] = subject_ / baseline_;
  }

 private:
  template <class Fn>
  static double timed(Fn& fn) {
    const double start = thread_cpu_seconds();
    fn();
    return thread_cpu_seconds() - start;
  }

  double subject_ = 0;
  double baseline_ = 0;
  bool baseline_first_ = false;
};

}  // namespace tolvane::bench
