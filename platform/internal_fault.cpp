/*
 * Throws an InternalFault that stores only the pointer it is given.
 */
#include "platform/internal_fault.hpp"

namespace tolvane::platform {

void raise_internal_fault(const char* what) { throw InternalFault(what); }

}  // namespace tolvane::platform
