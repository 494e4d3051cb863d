// Windows extension-bridge pipe client: the named pipe opened as a file, with
// blocking writes and reads.
#include <windows.h>

#include <string>

#include "support/os/pipe_client.hpp"

namespace tolvane::os {
namespace {

// Each write or read asks for at most this much; frames are far smaller.
constexpr std::size_t kMaxTransfer = 0x40000000;

// Caps before narrowing to DWORD. A bare cast of 0x100000000 remaining bytes would give 0; this
// gives 0x40000000, and the callers loop for the rest.
DWORD transfer_size(std::size_t remaining) noexcept {
  return static_cast<DWORD>(remaining < kMaxTransfer ? remaining : kMaxTransfer);
}

class PipeConnection {
 public:
  explicit PipeConnection(HANDLE handle) noexcept : handle_(handle) {}
  // The moved-from object holds INVALID_HANDLE_VALUE, so its destructor leaves the handle open for
  // the new owner.
  PipeConnection(PipeConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  PipeConnection& operator=(PipeConnection&&) = delete;
  ~PipeConnection() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  Status<PipeError> write_all(std::span<const std::uint8_t> bytes) const noexcept {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), transfer_size(bytes.size()), &written, nullptr)) {
        return fail(PipeError{PipeFailure::Write, GetLastError()});
      }
      // A write that succeeds without taking a byte ends the loop as a failure; otherwise it could
      // repeat forever.
      if (written == 0) return fail(PipeError{PipeFailure::Write, 0});
      bytes = bytes.subspan(written);
    }
    return ok_value;
  }

  Status<PipeError> read_exact(std::span<std::uint8_t> bytes) const noexcept {
    while (!bytes.empty()) {
      DWORD got = 0;
      if (!ReadFile(handle_, bytes.data(), transfer_size(bytes.size()), &got, nullptr)) {
        const DWORD error = GetLastError();
        // These codes say the other end is gone, so they count as an early end of the stream and
        // not as a read fault.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_PIPE_NOT_CONNECTED) {
          return fail(PipeError{PipeFailure::EndOfStream, error});
        }
        // A server writing in message mode may hand over part of a message;
        // the bytes received are valid and the rest follows.
        if (error != ERROR_MORE_DATA) return fail(PipeError{PipeFailure::Read, error});
      } else if (got == 0) {
        return fail(PipeError{PipeFailure::EndOfStream, 0});
      }
      // Also reached after ERROR_MORE_DATA: if a 4-byte read ends that way with got at 4, the span
      // is empty and the call succeeds.
      bytes = bytes.subspan(got);
    }
    return ok_value;
  }

 private:
  HANDLE handle_;
};

// The pipe path as UTF-16; empty when it is not valid UTF-8.
std::wstring wide_path(std::string_view path) {
  // Checked before the cast to int, whose largest value is 0x7fffffff.
  if (path.empty() || path.size() > 0x7fffffff) return {};
  const int size = static_cast<int>(path.size());
  // With no output buffer this call only counts the UTF-16 units needed; the second call converts
  // into a string of that size.
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), needed) != needed) return {};
  // CreateFileW stops at the first NUL, so a path with one inside would open a shorter name than
  // was asked for.
  if (wide.find(L'\0') != std::wstring::npos) return {};
  return wide;
}

class PipeConnector {
 public:
  using Connection = PipeConnection;

  explicit PipeConnector(std::string_view pipe_path) : path_(wide_path(pipe_path)) {}

  Result<Connection, PipeError> open() const noexcept {
    // An unusable path fails here on each attempt, so exchange_frames still goes through its
    // retries and pauses before reporting it.
    if (path_.empty()) return fail(PipeError{PipeFailure::Connect, ERROR_INVALID_NAME});
    // No FILE_FLAG_OVERLAPPED is set, so WriteFile and ReadFile with a null OVERLAPPED block until
    // they finish.
    const HANDLE handle =
        CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(PipeError{PipeFailure::Connect, GetLastError()});
    return PipeConnection(handle);
  }

  void pause() const noexcept { Sleep(static_cast<DWORD>(kPipeRetryPause.count())); }

 private:
  std::wstring path_;
};

}  // namespace

Result<SecureBytes, PipeError> pipe_exchange(std::string_view pipe_path, std::span<const std::uint8_t> request) {
  PipeConnector connector(pipe_path);
  return detail::exchange_frames(connector, request);
}

}  // namespace tolvane::os
