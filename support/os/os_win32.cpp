// Windows implementation of the OS layer.
// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <bcrypt.h>
#include <process.h>
// clang-format on

#include <algorithm>
#include <exception>
#include <string>

#include "support/os/os.hpp"

// RtlGenRandom, exported from advapi32 as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace tolvane::os {

bool system_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // The generators take a 32-bit length, so large buffers are filled in pieces of at most
    // 0x40000000 bytes; 0x50000000 bytes take two passes.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0x40000000));
    // The two calls report success in opposite ways: BCryptGenRandom returns 0, SystemFunction036
    // nonzero. The second runs only when the first fails, and refills the same chunk from its
    // start.
    if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0 &&
        !SystemFunction036(out.data() + done, chunk)) {
      return false;
    }
    done += chunk;
  }
  return true;
}

std::optional<std::string> environment_variable(const char* name) {
  // The size asked for counts the terminator, so a variable that is set, even
  // to the empty text, needs at least 1.
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::string value(needed, '\0');
  // A successful call need not reset the last error, so a stale code could make an empty variable
  // look like a failure.
  SetLastError(ERROR_SUCCESS);
  const DWORD written = GetEnvironmentVariableA(name, value.data(), needed);
  // 0 without an error is the empty text; `needed` or more means the variable
  // changed between the two calls.
  if ((written == 0 && GetLastError() != ERROR_SUCCESS) || written >= needed) return std::nullopt;
  // Drops the terminator's place: for "abc" `needed` is 4 and `written` is 3.
  value.resize(written);
  return value;
}

bool delete_file(const std::string& path) noexcept {
  if (DeleteFileA(path.c_str()) != 0) return true;
  const DWORD error = GetLastError();
  // A missing parent directory also means that the file is gone.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_absolute_path(const std::string& path) noexcept {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;  // UNC
  // "C:\x" and "c:/x" pass. "C:x" does not, being relative to the current directory of that drive,
  // nor does "\x", which names no drive.
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && separator(path[2]);
}

std::string join_path(const std::string& base, const std::string& name) {
  // Either separator at the end of `base` is kept as it is, so "C:/a/" and "b" give "C:/a/b".
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) return base + name;
  return base + '\\' + name;
}

namespace {
// Shared between the waiting caller and the new thread; `work` and `name` are borrowed and stay
// valid because run_with_stack waits for the thread to end.
struct ThreadWork {
  const std::function<void()>* work;
  std::exception_ptr error;
  const char* name = nullptr;
};

// Thread descriptions exist from Windows 10 1607 on: looked up, not linked.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
// Null when the running system does not export `name`, so callers test the result before calling
// it. F must match the export's real signature, since the casts check nothing.
template <class F>
F kernel_function(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

unsigned __stdcall thread_entry(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  if (job->name != nullptr) {
    if (auto set = kernel_function<SetDescription>("SetThreadDescription")) {
      std::wstring wide;
      // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
      // becomes 0x00E9, not 0xFFE9.
      for (const char* c = job->name; *c != 0; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
      (void)set(GetCurrentThread(), wide.c_str());
    }
  }
  // No exception may leave the thread's entry function; it is stored here and rethrown by
  // run_with_stack on the calling thread.
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return 0;
}
}  // namespace

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  return run_with_stack(stack_bytes, nullptr, work);
}

std::string current_thread_name() {
  auto get = kernel_function<GetDescription>("GetThreadDescription");
  PWSTR wide = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr) return {};
  std::string name;
  // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
  for (PWSTR c = wide; *c != 0; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  // GetThreadDescription allocates the text and leaves it to the caller to free with LocalFree.
  LocalFree(wide);
  return name;
}

bool run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& work) {
  ThreadWork job{&work, nullptr, name};
  // With this flag the size is the address space reserved for the stack; without it, it would be
  // the amount committed at the start.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry, &job,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  // `job` is on this stack frame, so the wait must finish before its error is read or the function
  // returns.
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace tolvane::os
