#pragma once
// What the native-messaging host needs of its process: raw, binary standard
// streams and a name for its worker thread. host_process_linux.cpp and
// host_process_win32.cpp implement it; only tolvane_native_host links them.
//
// The streams are used unbuffered, straight on descriptors 0 and 1, so the host
// never reads a byte past the frame it wants and nothing waits in a buffer.

#include <cstdint>
#include <span>

namespace tolvane::os {

// Called once at start: binary mode for both streams on Windows; on Linux a
// closed standard output becomes a failed write instead of SIGPIPE.
void prepare_standard_streams() noexcept;

// Reads exactly bytes.size() bytes from standard input; false if the input
// ends or fails first.
[[nodiscard]] bool read_standard_input(std::span<std::uint8_t> bytes) noexcept;

// Writes all of `bytes` to standard output; false on failure.
[[nodiscard]] bool write_standard_output(std::span<const std::uint8_t> bytes) noexcept;

// Names the calling thread (as far as the system allows) for debuggers.
void name_current_thread(const char* name) noexcept;

}  // namespace tolvane::os
