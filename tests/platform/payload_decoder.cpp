/*
 * Maps an operation name to the decoder of its payload. The tuple of operation rows is unrolled at
 * compile time into an array of names and function pointers, and a lookup walks that array and
 * calls the first entry whose name equals the operation. Each entry fills the record type its row
 * declares and returns it inside the variant. The const overload clones its payload and forwards,
 * so both overloads take one path.
 */
#include "tests/platform/payload_decoder.hpp"

#include <array>
#include <tuple>
#include <utility>

#include "platform/dispatch_frames.hpp"
#include "platform/operation_rows.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

namespace {

using operation_rows::kRows;

// Decodes the payload into the record of the row at I, as the dispatcher does
// before it runs the row.
template <std::size_t I>
Result<PayloadRecord, ApiError> decode_row(JsonValue&& payload) {
  using Record = typename std::tuple_element_t<I, decltype(kRows)>::RecordType;
  // Builds the row's alternative first, so that std::get below finds it active and decode_record
  // fills the variant's own storage.
  PayloadRecord record(std::in_place_type<Record>);
  if (!decode_record(std::move(payload), std::get<Record>(record))) return fail(api_errors::invalid_payload);
  return record;
}

struct RowDecoder {
  std::string_view name;
  Result<PayloadRecord, ApiError> (*decode)(JsonValue&& payload);
};

template <std::size_t... I>
constexpr std::array<RowDecoder, sizeof...(I)> row_decoders(std::index_sequence<I...>) {
  return {{RowDecoder{std::get<I>(kRows).name, &decode_row<I>}...}};
}

constexpr auto kDecoders = row_decoders(std::make_index_sequence<std::tuple_size_v<decltype(kRows)>>());

}  // namespace

Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, JsonValue&& payload) {
  for (const RowDecoder& row : kDecoders) {
    if (row.name == operation) return row.decode(std::move(payload));
  }
  return fail(api_errors::invalid_payload);
}

Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, const JsonValue& payload) {
  return decode_operation_payload(operation, payload.clone());
}

std::optional<std::string_view> payload_session_handle(const PayloadRecord& record) {
  return std::visit(
      [](const auto& payload) -> std::optional<std::string_view> {
        if constexpr (requires { payload.sessionHandle.view(); }) {
          return payload.sessionHandle.view();
        } else {
          return std::nullopt;
        }
      },
      record);
}

}  // namespace tolvane::platform
