#pragma once
// What the host needs of its process: raw, binary standard streams and a name
// for its worker thread. host_io_linux.cpp and host_io_win32.cpp implement it.
//
// The streams are used unbuffered, straight on descriptors 0 and 1, so the host
// never reads a byte past the frame it wants and nothing waits in a buffer.

#include <cstdint>
#include <span>

namespace tolvane::native_host {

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

}  // namespace tolvane::native_host
