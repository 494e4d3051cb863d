// Windows implementation of the native host's process services: the C runtime's
// descriptors 0 and 1 switched to binary mode, and thread descriptions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <iterator>

#include "support/os/host_process.hpp"

namespace tolvane::os {
namespace {

constexpr std::size_t kMaxChunk = 0x40000000;

unsigned chunk_size(std::size_t remaining) noexcept {
  return static_cast<unsigned>(remaining < kMaxChunk ? remaining : kMaxChunk);
}

}  // namespace

void prepare_standard_streams() noexcept {
  // Text mode would turn CR LF into LF and stop at Ctrl-Z.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

bool read_standard_input(std::span<std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const int got = _read(0, bytes.data(), chunk_size(bytes.size()));
    if (got <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

bool write_standard_output(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const int put = _write(1, bytes.data(), chunk_size(bytes.size()));
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

void name_current_thread(const char* name) noexcept {
  // SetThreadDescription exists from Windows 10 1607 on; look it up so the
  // program still starts where it is missing.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set_description =
      reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description == nullptr) return;
  wchar_t wide[64] = {};  // thread names here are short ASCII
  for (std::size_t i = 0; i + 1 < std::size(wide) && name[i] != '\0'; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  }
  set_description(GetCurrentThread(), wide);
}

}  // namespace tolvane::os
