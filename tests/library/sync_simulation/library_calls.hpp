#pragma once
// The simulation's one way into the library: requests built as JSON values,
// sent through the exported request function, their replies read back. A
// reply the simulation does not expect stops the run with a Fault.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::sync_simulation {

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A payload object, its members in the order given.
class Payload {
 public:
  Payload& text(std::string_view name, std::string_view value) &;
  Payload& value(std::string_view name, JsonValue value) &;
  Payload& flag(std::string_view name, bool value) &;
  // The same on a temporary, so that a chain can be returned or kept.
  Payload&& text(std::string_view name, std::string_view value) && { return std::move(text(name, value)); }
  Payload&& value(std::string_view name, JsonValue v) && { return std::move(value(name, std::move(v))); }
  Payload&& flag(std::string_view name, bool value) && { return std::move(flag(name, value)); }
  const JsonValue& json() const noexcept { return object_; }

 private:
  JsonValue object_{JsonObject()};
};

// The result of one request, or the code of the library's refusal.
struct Reply {
  JsonValue result;
  std::string refusal;
  bool refused() const noexcept { return !refusal.empty(); }
};

class Library {
 public:
  Reply try_call(std::string_view operation, const Payload& payload);
  // The result; a refusal is a Fault naming the operation and the code.
  JsonValue call(std::string_view operation, const Payload& payload);
  std::uint64_t requests() const noexcept { return sent_; }

 private:
  std::uint64_t sent_ = 0;
};

// Members of a result, or a Fault naming what is missing.
const JsonValue& member(const JsonValue& value, std::string_view name);
std::string_view text_member(const JsonValue& value, std::string_view name);
SecureString secret_member(const JsonValue& value, std::string_view name);
const JsonArray& array_member(const JsonValue& value, std::string_view name);

}  // namespace tolvane::sync_simulation
