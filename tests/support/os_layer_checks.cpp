/*
 * Runs the OS layer's random source, environment, file, thread and memory calls and reports what
 * goes wrong as lines of text. run_all passes one Checks object through the five groups in turn,
 * and a failed expectation is recorded without ending the run, so one call can list failures from
 * several groups. The environment group leaves its variable removed, and the file group clears up
 * its scratch folder.
 */
#include "os_layer_checks.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/os/memory.hpp"
#include "support/os/os.hpp"

namespace tolvane::os_checks {

namespace {

class Checks {
 public:
  // Does not stop the caller, so code that depends on a passed check has to test the condition
  // again, as memory_regions does for a null region.
  void expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  std::vector<std::string> failures;
};

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void random_source(Checks& c) {
  c.expect(os::system_random({}), "random: an empty request fails");
  std::array<std::uint8_t, 64> a{}, b{};
  c.expect(os::system_random(a) && os::system_random(b), "random: a 64-byte draw fails");
  c.expect(a != b && !all_zero(a) && !all_zero(b), "random: two 64-byte draws are equal or zero");
  // Every byte value turns up in a MiB (each is expected 4,096 times).
  std::vector<std::uint8_t> large(1 << 20);
  c.expect(os::system_random(large), "random: a 1 MiB draw fails");
  std::bitset<256> seen;
  for (std::uint8_t byte : large) seen.set(byte);
  c.expect(seen.all(), "random: a 1 MiB draw misses byte values");
}

void environment(Checks& c, SetVariable set_variable) {
  const char* name = "TOLVANE_OS_LAYER_CHECK";
  // The two bytes C3 BC are one non-ASCII character in UTF-8, so a conversion through another
  // encoding would change the value.
  set_variable(name, "value \xC3\xBC");
  c.expect(os::environment_variable(name) == std::optional<std::string>("value \xC3\xBC"),
           "environment: a set variable reads back differently");
  set_variable(name, "");
  c.expect(os::environment_variable(name) == std::optional<std::string>(""),
           "environment: a variable set to the empty text is not read as present and empty");
  set_variable(name, nullptr);
  c.expect(!os::environment_variable(name), "environment: a removed variable is still read");
}

void file_deletion(Checks& c, const std::filesystem::path& scratch) {
  const std::filesystem::path file = scratch / "tolvane-os-layer-check.tmp";
  // The stream is a temporary and closes at the end of this statement; Windows would normally
  // refuse to delete a file still held open.
  std::ofstream(file) << "x";
  c.expect(std::filesystem::exists(file), "files: the scratch file was not created");
  c.expect(os::delete_file(file.string()) && !std::filesystem::exists(file), "files: deleting a file fails");
  c.expect(os::delete_file(file.string()), "files: deleting a file that is gone reports a failure");
  c.expect(os::delete_file((scratch / "no-such-folder" / "file").string()),
           "files: a file in a folder that does not exist is not reported gone");
  const std::filesystem::path folder = scratch / "tolvane-os-layer-check.dir";
  std::filesystem::create_directory(folder);
  c.expect(!os::delete_file(folder.string()) && std::filesystem::exists(folder),
           "files: a folder is deleted or reported gone");
  std::filesystem::remove(folder);
}

// Uses about `bytes` of stack, 64 KiB a frame, writing to each frame.
std::uint8_t use_stack(std::size_t bytes) {
  // volatile keeps the writes, and so the stack use, from being optimised away.
  volatile std::uint8_t frame[64 * 1024];
  frame[0] = static_cast<std::uint8_t>(bytes);
  frame[sizeof(frame) - 1] = 1;
  // 10 MiB makes 160 frames of 64 KiB. The sum after the call keeps each frame alive until the
  // deeper ones return.
  const std::uint8_t below = bytes > sizeof(frame) ? use_stack(bytes - sizeof(frame)) : 0;
  return static_cast<std::uint8_t>(frame[0] + frame[sizeof(frame) - 1] + below);
}

void threads(Checks& c) {
  // 10 MiB is more than a default thread stack on either system (8 MiB on
  // Linux, 1 MiB on Windows), so this only passes with the size asked for.
  bool ran = false;
  std::thread::id worker;
  // The work writes to locals captured by reference and they are read straight after the call, so
  // run_with_stack has to wait for the worker to finish.
  const bool started = os::run_with_stack(16u << 20, [&] {
    (void)use_stack(10u << 20);
    worker = std::this_thread::get_id();
    ran = true;
  });
  c.expect(started && ran, "threads: the work did not run with a 16 MiB stack");
  // If the work did not run, worker still holds the id of no thread; this check then passes and
  // only the one above reports.
  c.expect(worker != std::this_thread::get_id(), "threads: the work ran on the calling thread");

  bool rethrown = false;
  try {
    (void)os::run_with_stack(1u << 20, [] { throw std::runtime_error("from the worker"); });
  } catch (const std::runtime_error& e) {
    rethrown = std::string(e.what()) == "from the worker";
  }
  c.expect(rethrown, "threads: an exception of the work does not reach the caller");

  std::string name;
  // The name has 16 characters, one more than Linux keeps, so the cut is tested too.
  const bool named = os::run_with_stack(1u << 20, "tolvane-kdbx-xml", [&] { name = os::current_thread_name(); });
#ifdef _WIN32
  const std::string expected = "tolvane-kdbx-xml";
#else
  const std::string expected = "tolvane-kdbx-xm";  // a Linux thread name holds 15 bytes
#endif
  c.expect(named && name == expected, "threads: the worker does not carry its name");
}

void memory_regions(Checks& c) {
  c.expect(os::allocate_zeroed_region(0, false) == nullptr, "memory: an empty region is handed out");
  for (const bool huge : {false, true}) {
    // One byte over 3 MiB is no whole number of pages, so the last byte, at offset 3,145,728,
    // tests the rounding up.
    const std::size_t bytes = (3u << 20) + 1;
    auto* region = static_cast<std::uint8_t*>(os::allocate_zeroed_region(bytes, huge));
    c.expect(region != nullptr, "memory: a 3 MiB region is refused");
    if (region == nullptr) continue;
    const std::span<std::uint8_t> all(region, bytes);
    c.expect(all_zero(all), "memory: a new region is not zero-filled");
    // Also dirties the memory, so that a second region reusing it without clearing would fail the
    // zero check.
    std::fill(all.begin(), all.end(), std::uint8_t{0xA5});
    c.expect(region[bytes - 1] == 0xA5, "memory: the region's last byte is not writable");
    os::release_zeroed_region(region, bytes);
  }
  // There is no result to check; releasing null only has to return.
  os::release_zeroed_region(nullptr, 0);
}

}  // namespace

std::vector<std::string> run_all(SetVariable set_variable, const std::string& scratch_dir) {
  Checks checks;
  random_source(checks);
  environment(checks, set_variable);
  file_deletion(checks, std::filesystem::path(scratch_dir));
  threads(checks);
  memory_regions(checks);
  return checks.failures;
}

}  // namespace tolvane::os_checks
