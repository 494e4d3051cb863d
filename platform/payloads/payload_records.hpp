#pragma once
// The typed payload records of the operations. Placeholder until the payload
// records land: no operation has a decoded record yet.

#include <variant>

namespace tolvane::platform {

using PayloadRecord = std::variant<std::monostate>;

}  // namespace tolvane::platform
