#pragma once
// The operating-system layer. Everything the system asks of the OS goes through
// here; os_win32.cpp is the Windows implementation, os_linux.cpp the stand-in
// used on Linux.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tolvane::os {

// Fills `out` from the system random generator; false on failure.
[[nodiscard]] bool system_random(std::span<std::uint8_t> out) noexcept;

// The value of an environment variable, if set.
std::optional<std::string> environment_variable(const char* name);

// Deletes a file; true if it is gone afterwards.
bool delete_file(const std::string& path) noexcept;

// True for a path that names its place from the root of a file system (on
// Windows a drive letter and a separator, or a UNC prefix).
bool is_absolute_path(const std::string& path) noexcept;

// `base` followed by the system's path separator and `name`.
std::string join_path(const std::string& base, const std::string& name);

// Runs `work` on a new thread with the given stack size and waits for it.
// False if the thread could not be started.
[[nodiscard]] bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);
// The same on a thread that carries `name` (on Linux its first 15 bytes, the
// most a thread name holds there).
[[nodiscard]] bool run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& work);
// The calling thread's name as the system holds it (empty when it has none).
std::string current_thread_name();

}  // namespace tolvane::os
