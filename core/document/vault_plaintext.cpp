/*
 * Reads and writes the top level of the vault document through one table, in which each member has
 * its name, whether it is required, a function that takes its value and one that writes it. The
 * text, object and array readers each fill a fresh document from that table and return it only on
 * success; the writer walks the same table. Items and folders are checked only for being arrays
 * and settings not at all, so a document that was read still needs the validation.
 */
#include "core/document/vault_plaintext.hpp"

#include "core/document/members.hpp"
#include "support/json/json_writer.hpp"
#include "support/json/value_record.hpp"

namespace tolvane::core {
namespace {

using D = TolvaneVaultPlaintext;
using namespace value_member;

// The largest number the one-byte `version` field holds; 256 would be narrowed to 0.
constexpr std::uint64_t kMaxVersion = 255;

// Checks the kind of the list only, not its elements, and leaves `out` untouched on a refusal.
bool take_list(JsonValue& value, JsonArray& out) {
  JsonArray* list = value.as_array();
  if (!list) return false;
  out = std::move(*list);
  return true;
}

void write_list(const JsonArray& list, JsonWriter& w) {
  w.begin_array();
  for (const JsonValue& v : list) w.value(v);
  w.end_array();
}

// The order is a contract: it gives the indices of match_vault_plaintext_field, the positions of
// the array form and the order of writing. The four members marked true come first, matching the 4
// passed to describe_values. Items, folders and settings may be left out and then keep the
// defaults of the struct: two empty lists and an empty object.
constexpr ValueMember<D> kMembers[] = {
    {member::kVersion, true, [](JsonValue& v, D& d) { return take_unsigned(v, d.version, kMaxVersion); }, always<D>,
     nullptr, [](const D& d, JsonWriter& w) { w.unsigned_integer(d.version); }},
    {member::kId, true, [](JsonValue& v, D& d) { return take_text(v, d.id); }, always<D>, nullptr,
     [](const D& d, JsonWriter& w) { w.string(d.id.view()); }},
    {member::kCreatedAt, true, [](JsonValue& v, D& d) { return take_text(v, d.created_at); }, always<D>, nullptr,
     [](const D& d, JsonWriter& w) { w.string(d.created_at.view()); }},
    {member::kUpdatedAt, true, [](JsonValue& v, D& d) { return take_text(v, d.updated_at); }, always<D>, nullptr,
     [](const D& d, JsonWriter& w) { w.string(d.updated_at.view()); }},
    {member::kItems, false, [](JsonValue& v, D& d) { return take_list(v, d.items); }, always<D>, nullptr,
     [](const D& d, JsonWriter& w) { write_list(d.items, w); }},
    {member::kFolders, false, [](JsonValue& v, D& d) { return take_list(v, d.folders); }, always<D>, nullptr,
     [](const D& d, JsonWriter& w) { write_list(d.folders, w); }},
    // Any value, null included; the validation decides.
    {member::kSettings, false,
     [](JsonValue& v, D& d) {
       d.settings = std::move(v);
       return true;
     },
     always<D>, nullptr, [](const D& d, JsonWriter& w) { w.value(d.settings); }},
};

// Unknown names skipped however deep they nest; a name repeated in the text
// refused (a document that comes as a request's object already holds each name
// once, the last given); the array form holds at least the four required
// members.
constexpr auto kDocument = describe_values(kVaultFileNames, 4, kMembers);
// An eighth entry would get index 7, the number callers take for "some other name", so the build
// stops until the constant is raised with the table.
static_assert(kDocument.members.size() == kOtherPlaintextMember);

}  // namespace

// Wipes through the nested trees as well as the three header texts. The version and the number of
// list elements stay, so the document must not be written out afterwards.
void TolvaneVaultPlaintext::wipe() noexcept {
  id.wipe();
  created_at.wipe();
  updated_at.wipe();
  for (JsonValue& v : items) v.wipe();
  for (JsonValue& v : folders) v.wipe();
  settings.wipe();
}

std::size_t match_vault_plaintext_field(std::string_view name) noexcept { return member_index(kDocument, name); }

Result<TolvaneVaultPlaintext, JsonReadError> parse_vault_plaintext(std::string_view text) {
  TolvaneVaultPlaintext d;
  if (auto r = read_described_text(text, kDocument, d); !r) return fail(r.error());
  return d;
}

Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_object(JsonObject object) {
  TolvaneVaultPlaintext d;
  if (auto r = read_described_object(object, kDocument, d); !r) return fail(r.error());
  return d;
}

// The values are taken by position: an array of five gives version, id, createdAt, updatedAt and
// items, and leaves folders and settings at their defaults.
Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_array(JsonArray array) {
  TolvaneVaultPlaintext d;
  if (auto r = read_described_array(array, kDocument, d); !r) return fail(r.error());
  return d;
}

void write_vault_plaintext_json(const TolvaneVaultPlaintext& d, SecureString& out) {
  JsonWriter w(out);
  write_described_text(d, kDocument, w);
}

}  // namespace tolvane::core
