#pragma once
// Internal faults: failures that must never happen and that no caller can
// handle (a broken invariant, an exhausted random source, memory exhaustion).
// They unwind to the fault barrier of the export, which answers
// "internal_failure" with an empty requestId; if one unwinds through a held
// session table lock, the table is poisoned and emptied at its next locking.

#include <exception>

namespace tolvane::platform {

class InternalFault final : public std::exception {
 public:
  explicit InternalFault(const char* what) noexcept : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;  // static text
};

[[noreturn]] void raise_internal_fault(const char* what);

}  // namespace tolvane::platform
