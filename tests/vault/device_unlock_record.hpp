#pragma once
// Runs tests/vault/device_unlock_record.py (Debian's python3-cryptography),
// the outside reader and sealer of device-unlock enrolment texts.

#include <string>

#include "crypto/outside_tool.hpp"

namespace tolvane::test {

// The script's output for `arguments` ("open TEXT" or "seal VAULT DEVICE
// BLOB_HEX"), or its complaint.
inline std::string run_device_unlock_record(const std::string& arguments) {
  if (!tool_available("/usr/bin/python3")) return "no /usr/bin/python3";
  return run_tool("/usr/bin/python3 " + std::string(TOLVANE_SOURCE_DIR) + "/tests/vault/device_unlock_record.py " +
                  arguments + " 2>&1")
      .value_or("the outside reader refused");
}

}  // namespace tolvane::test
