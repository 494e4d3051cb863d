#pragma once
// The input of the outside decryptor (tests/vault/outside_decryptor.py) for a
// vault text that a session handed out: the credentials, device identity
// blobs, and the document, record payloads and attachment bytes the session
// holds, which the script must find in the file.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/device_identity.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/record_revision.hpp"
#include "platform/session_table.hpp"
#include "platform/vault_session.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform::request_test {

// The device identity blob of a session, as base64url (it holds the device's secrets).
inline SecureString device_blob(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return SecureString(std::string_view("<no session>"));
  return base64url_encode_secret(core::encode_device_identity(session->unlocked().device_identity).value());
}

// The script's input for `vault`: the credentials, the given device blobs,
// and the document and record payloads that session `handle` holds.
// `attachments`, when given, is the object of every attachment's bytes
// (attachmentId -> standard base64) the file must hold.
inline SecureString decryptor_input(std::string_view vault, const std::string& handle, std::string_view password,
                                    const std::optional<std::vector<std::uint8_t>>& keyfile,
                                    std::initializer_list<std::string_view> blobs, std::string_view attachments = {}) {
  SecureString input = SecureString(std::string_view("{\"vault\":"));
  input.append(vault);
  input.append(",\"password\":");
  append_json_string(input, password);
  input.append(",\"keyfile\":");
  if (keyfile) {
    append_json_string(input, base64url_encode(*keyfile));
  } else {
    input.append("null");
  }
  input.append(",\"devices\":[");
  for (std::string_view blob : blobs) {
    if (input.view().back() != '[') input.push_back(',');
    append_json_string(input, blob);
  }
  input.append("]");
  if (!attachments.empty()) {
    input.append(",\"attachments\":");
    input.append(attachments);
  }
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return input;  // the script then fails on the missing members
  input.append(",\"document\":");
  core::write_vault_plaintext_json(session->document(), input);
  input.append(",\"payloads\":{");
  bool first = true;
  for (const auto& [record_id, payload] : session->unlocked().record_map) {
    if (!first) input.push_back(',');
    first = false;
    append_json_string(input, record_id.view());
    input.push_back(':');
    append_json_string(input, core::encode_record_payload(payload).view());
  }
  input.append("}}");
  return input;
}

}  // namespace tolvane::platform::request_test
