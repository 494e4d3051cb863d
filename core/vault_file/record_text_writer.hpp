#pragma once
// Compact writing of a typed record in declaration order: the vault-file
// writers name each member once, in order, and this places the braces,
// commas and colons.

#include <cstdint>
#include <string_view>

#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core::vault_file_detail {

class RecordTextWriter {
 public:
  explicit RecordTextWriter(SecureString& out) : out_(out) { out_.push_back('{'); }
  RecordTextWriter(const RecordTextWriter&) = delete;
  RecordTextWriter& operator=(const RecordTextWriter&) = delete;

  // Starts a member whose value the caller appends to out().
  SecureString& member(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, name);
    out_.push_back(':');
    return out_;
  }
  void text(std::string_view name, std::string_view value) { append_json_string(member(name), value); }
  void unsigned_integer(std::string_view name, std::uint64_t value) { append_json_unsigned(member(name), value); }
  void null(std::string_view name) { member(name).append("null"); }
  void close() { out_.push_back('}'); }

 private:
  SecureString& out_;
  bool first_ = true;
};

// Appends `[e0,e1,...]`, each element by `write_element(element, out)`.
template <class List, class WriteElement>
void write_list(const List& list, SecureString& out, WriteElement write_element) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : list) {
    if (!first) out.push_back(',');
    first = false;
    write_element(element, out);
  }
  out.push_back(']');
}

}  // namespace tolvane::core::vault_file_detail
