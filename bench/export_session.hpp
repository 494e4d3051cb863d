#pragma once
// Requests through the exported function for the benchmarks that time a whole
// request: sending one, a session over a new empty vault from vault.create,
// an import into it and its lock (the benchmark links the platform library).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"

namespace tolvane::bench {

// The reply text of `request`; empty when the library answered with NULL.
inline std::string send_request(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string text = reply == nullptr ? std::string() : std::string(reply);
  tolvane_native_string_free(reply);
  return text;
}

// The handle of a session over a new vault without items, folders or
// settings, made outside the benchmark's timing; empty, with the benchmark
// stopped by an error, when vault.create failed.
inline std::string untimed_vault_session(benchmark::State& state) {
  state.PauseTiming();
  const std::string created = send_request(
      R"({"protocolVersion":1,"requestId":"c","operation":"vault.create","payload":{"plaintext":{"version":1,)"
      R"("id":"d","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z","items":[],)"
      R"("folders":[],"settings":{}},"password":"bench password"}})");
  auto parsed = parse_json_value(created);
  const JsonValue* handle =
      parsed.ok() && parsed->find("result") ? parsed->find("result")->find("sessionHandle") : nullptr;
  if (handle == nullptr || !handle->is_string()) {
    state.SkipWithError("vault.create failed");
    return {};
  }
  state.ResumeTiming();
  return std::string(handle->as_string()->view());
}

// import.apply into the session `handle` with the payload's other `members`
// (without braces); the reply text.
inline std::string send_import(const std::string& handle, const std::string& members) {
  return send_request(
      R"({"protocolVersion":1,"requestId":"i","operation":"import.apply","payload":{"sessionHandle":")" + handle +
      "\"," + members + "}}");
}

// Locks the session `handle`.
inline void lock_vault_session(const std::string& handle) {
  send_request(R"({"protocolVersion":1,"requestId":"l","operation":"vault.lock","payload":{"sessionHandle":")" +
               handle + "\"}}");
}

}  // namespace tolvane::bench
