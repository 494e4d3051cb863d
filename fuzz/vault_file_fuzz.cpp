// Vault text recognition on arbitrary bytes. Whatever is accepted must write
// back to a text that reads to the same record and writes to the same bytes.
// Record bodies and enrollment requests get the same treatment from the same
// input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "core/vault_file/enrollment_request.hpp"
#include "core/vault_file/record_body.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::core;

void check(bool condition) {
  if (!condition) std::abort();
}

// Equality shows that the reader recovers the record from the written text; writing the reparsed
// record again and comparing bytes shows that the writer gives one fixed text for it.
void round_trip_v3(const VaultFileV3& file) {
  SecureString first;
  write_vault_file_v3_json(file, first);
  auto again = parse_vault_file(first.view());
  check(again.ok() && std::holds_alternative<VaultFileV3>(*again));
  check(std::get<VaultFileV3>(*again) == file);
  SecureString second;
  write_vault_file_v3_json(std::get<VaultFileV3>(*again), second);
  check(first.view() == second.view());
}

// Only the generation 1 header is compared here. Its JSON goes through the generic tree parser and
// then the header reader, so the rest of the legacy file takes no part in the check.
void round_trip_legacy(const LegacyVaultFile& file) {
  const auto* v1 = std::get_if<VaultFileHeaderV1>(&file.header);
  if (v1 == nullptr) return;  // generation 2 is never written
  SecureString associated_data;
  write_v1_header_json(*v1, associated_data);
  auto tree = parse_json_tree(associated_data.view());
  check(tree.ok());
  auto header = read_vault_file_header_v1(tree->root());
  check(header.ok() && *header == *v1);
}

// Rejected text ends the check quietly; only an accepted payload has to survive being written and
// read again.
void round_trip_body(std::string_view text) {
  auto payload = parse_record_payload(text);
  if (!payload.ok()) return;
  const SecureString first = to_json_text(record_payload_to_value(*payload));
  auto again = parse_record_payload(first.view());
  check(again.ok() && *again == *payload);
  check(to_json_text(record_payload_to_value(*again)).view() == first.view());
}

// Compares the reparsed request by value only; unlike the record body, its text is not written a
// second time.
void round_trip_enrollment(std::string_view text) {
  auto request = parse_enrollment_request(text);
  if (!request.ok()) return;
  const SecureString first = to_json_text(enrollment_request_to_value(*request));
  auto again = parse_enrollment_request(first.view());
  check(again.ok() && *again == *request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = parse_vault_file(text);
  if (file.ok()) {
    if (const auto* v3 = std::get_if<VaultFileV3>(&*file)) {
      round_trip_v3(*v3);
    } else {
      round_trip_legacy(std::get<LegacyVaultFile>(*file));
    }
  }
  // These run even when the text was no vault file, so a single input reaches three different
  // parsers.
  round_trip_body(text);
  round_trip_enrollment(text);
  return 0;
}
