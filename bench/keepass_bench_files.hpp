#pragma once
// The KeePass files the benchmarks read, each written once by the test tools
// and kept for later runs: KDBX 4 databases of tests/keepass/kdbx_maker.py and
// tests/import/keepass_oracle.py (pykeepass), and File::KeePass's version-1
// and KDBX 3 files of one object (bench/kdb_bench_db.pl). Also the clocks that set the reader against
// keepassxc-cli reading the same file: CPU seconds of this process, whose
// Argon2 lanes and XML stage run on threads of their own, and of the finished
// child processes, from the system's accounting.
//
// Needs TOLVANE_SOURCE_DIR defined to the source tree.

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"

namespace tolvane::bench {

using FileBytes = std::vector<std::uint8_t>;

inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

inline FileBytes read_bench_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}

// The file at `path`, written by the test tools' Python script `script` (from
// the source tree) with its `options` (JSON) when it is not there yet; the
// path, empty when the script failed.
inline std::string python_made_once(const std::string& path, const std::string& script, const std::string& options) {
  if (std::filesystem::exists(path)) return path;
  const std::string command =
      "/usr/bin/python3 " TOLVANE_SOURCE_DIR "/" + script + " make " + path + " '" + options + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

// The KDBX 4 database of `entries` entries with the password "pw" (Argon2d
// 64 MiB, t=2, p=2) that kdbx_maker.py writes: above one entry, its
// benchmark set of 50 groups and one history version an entry, with a few
// attachments unless `attachments` is false. Written once into /tmp.
inline std::string kdbx4_bench_database(std::size_t entries, bool attachments = true) {
  std::string options = R"({"version":4,"memory":67108864,"iterations":2,"parallelism":2)";
  if (entries > 1) options += R"(,"bench_entries":)" + std::to_string(entries);
  if (!attachments) options += R"(,"bench_attachments":false)";
  return python_made_once(
      "/tmp/tolvane-kdbx-bench-" + std::to_string(entries) + (attachments ? "" : "-plain") + ".kdbx",
      "tests/keepass/kdbx_maker.py", options + "}");
}

// File::KeePass's version-1 file and KDBX 3 file of one 10,000-entry object
// (password "bench password", AES-KDF `rounds`). Written once into `dir`;
// empty files when the script failed.
struct KdbBenchFiles {
  FileBytes kdb;
  FileBytes kdbx;
};

inline KdbBenchFiles kdb_bench_files(const std::filesystem::path& dir, std::uint32_t rounds) {
  const auto kdb = dir / "bench.kdb";
  const auto kdbx = dir / "bench.kdbx";
  if (!std::filesystem::exists(kdb) || !std::filesystem::exists(kdbx)) {
    std::filesystem::create_directories(dir);
    const std::string command = "perl '" TOLVANE_SOURCE_DIR "/bench/kdb_bench_db.pl' '" + kdb.string() + "' '" +
                                kdbx.string() + "' " + std::to_string(rounds);
    if (std::system(command.c_str()) != 0) return {};
  }
  return {read_bench_file(kdb), read_bench_file(kdbx)};
}

// keepassxc-cli listing the database at `path` (ls -R, password "pw") once:
// its CPU seconds, negative when it failed; its wall seconds are added to
// `wall`.
inline double keepassxc_list_seconds(const std::string& path, double& wall) {
  const std::string command =
      "echo pw | QT_QPA_PLATFORM=offscreen /usr/bin/keepassxc-cli ls -R -q " + path + " >/dev/null 2>&1";
  const double before = children_cpu_seconds();
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  wall += seconds_since(start);
  return children_cpu_seconds() - before;
}

}  // namespace tolvane::bench
