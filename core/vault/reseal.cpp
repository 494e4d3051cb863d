#include "core/vault/reseal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/vault/record_revision.hpp"

namespace tolvane::core {
namespace {

CoreError corrupt() { return CoreError::corrupt_vault(); }

bool same_float_bytes(double a, double b) {
  const bool fa = std::isfinite(a);
  const bool fb = std::isfinite(b);
  if (!fa || !fb) return !fa && !fb;  // both write as null
  // The writer gives the shortest text that reads back to the same bits, so
  // equal texts mean equal bits (and 0.0 differs from -0.0).
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_null_text(const JsonValue& v) { return v.is_null() || (v.is_float() && !std::isfinite(*v.as_float())); }

// Whether the compact writer gives `a` and `b` the same bytes.
bool same_json_bytes(const JsonValue& a, const JsonValue& b) {
  if (is_null_text(a) || is_null_text(b)) return is_null_text(a) && is_null_text(b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::Bool: return *a.as_bool() == *b.as_bool();
    case JsonValue::Kind::Unsigned: return *a.as_unsigned() == *b.as_unsigned();
    case JsonValue::Kind::Negative: return *a.as_negative() == *b.as_negative();
    case JsonValue::Kind::Float: return same_float_bytes(*a.as_float(), *b.as_float());
    case JsonValue::Kind::String: return a.as_string()->view() == b.as_string()->view();
    case JsonValue::Kind::Array: {
      const JsonArray& x = *a.as_array();
      const JsonArray& y = *b.as_array();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_json_bytes);
    }
    case JsonValue::Kind::Object: {
      const JsonObject& x = *a.as_object();
      const JsonObject& y = *b.as_object();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& m, const auto& n) {
               return m.first.view() == n.first.view() && same_json_bytes(m.second, n.second);
             });
    }
    case JsonValue::Kind::Null: return true;
  }
  return false;
}

// An entity of the document, read in place (the metadata object is built).
struct Entity {
  std::string_view type;
  std::string_view id;
  const JsonValue* data;
};

bool entity_unchanged(const RecordPayloadV3& old, const Entity& e) {
  return old.schema_version == kRecordSchemaVersion && old.entity_type.view() == e.type &&
         old.entity_id.view() == e.id && !old.deleted && !old.deleted_at && old.data &&
         same_json_bytes(*old.data, *e.data);
}

std::string_view entity_timestamp(const Entity& e, std::string_view document_updated_at) {
  if (const JsonValue* at = e.data->find("updatedAt"); at != nullptr && at->is_string()) return at->as_string()->view();
  return document_updated_at;
}

JsonValue metadata_data(const TolvaneVaultPlaintext& document, std::span<const std::string_view> item_ids,
                        std::span<const std::string_view> folder_ids) {
  auto texts = [](std::span<const std::string_view> ids) {
    JsonArray out;
    out.reserve(ids.size());
    for (std::string_view id : ids) out.emplace_back(id);
    return JsonValue(std::move(out));
  };
  JsonObject data;
  data.set("id", JsonValue(document.id.clone()));
  data.set("createdAt", JsonValue(document.created_at.clone()));
  data.set("updatedAt", JsonValue(document.updated_at.clone()));
  data.set("itemOrder", texts(item_ids));
  data.set("folderOrder", texts(folder_ids));
  return JsonValue(std::move(data));
}

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(p.first);
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

std::vector<SecureString> live_ids_of_type(const RecordMap& map, std::string_view type) {
  std::vector<SecureString> out;
  for (const auto& [record_id, payload] : map) {
    if (!payload.deleted && payload.entity_type.view() == type) out.push_back(payload.entity_id.clone());
  }
  return out;
}

}  // namespace

bool same_payload_bytes(const RecordPayloadV3& a, const RecordPayloadV3& b) {
  if (a.schema_version != b.schema_version || a.entity_type != b.entity_type || a.entity_id != b.entity_id ||
      a.deleted != b.deleted || a.deleted_at != b.deleted_at || a.data.has_value() != b.data.has_value())
    return false;
  return !a.data || same_json_bytes(*a.data, *b.data);
}

Result<std::vector<std::string_view>, CoreError> collect_entity_ids(const JsonArray& values) {
  std::vector<std::string_view> ids;
  ids.reserve(values.size());
  for (const JsonValue& v : values) {
    const JsonValue* id = v.is_object() ? v.find("id") : nullptr;
    if (id == nullptr || !id->is_string() || id->as_string()->empty()) return fail(corrupt());
    ids.push_back(id->as_string()->view());
  }
  return ids;
}

std::vector<SecureString> live_item_ids(const RecordMap& record_map) { return live_ids_of_type(record_map, "item"); }
std::vector<SecureString> live_folder_ids(const RecordMap& record_map) {
  return live_ids_of_type(record_map, "folder");
}

Result<ResealedRecords, CoreError> reseal_vault_records(const TolvaneVaultPlaintext& document, const RootKey& root_key,
                                                        std::string_view vault_id, const DeviceIdentity& signer,
                                                        std::span<const RecordRevisionV3> records,
                                                        const RecordMap& record_map) {
  // The revision index: where the list names a recordId twice, the later counts.
  std::unordered_map<std::string_view, std::size_t> stored;
  stored.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) stored[records[i].record_id.view()] = i;

  auto item_ids = collect_entity_ids(document.items);
  if (!item_ids) return fail(item_ids.error());
  auto folder_ids = collect_entity_ids(document.folders);
  if (!folder_ids) return fail(folder_ids.error());

  const JsonValue metadata = metadata_data(document, *item_ids, *folder_ids);
  std::vector<Entity> entities;
  entities.reserve(2 + item_ids->size() + folder_ids->size());
  entities.push_back({"metadata", document.id.view(), &metadata});
  entities.push_back({"settings", document.id.view(), &document.settings});
  for (std::size_t i = 0; i < item_ids->size(); ++i) entities.push_back({"item", (*item_ids)[i], &document.items[i]});
  for (std::size_t i = 0; i < folder_ids->size(); ++i) {
    entities.push_back({"folder", (*folder_ids)[i], &document.folders[i]});
  }

  // An identifier the map already holds for an entity stands in for the HMAC:
  // opening checked that it is the HMAC of the payload's type and id.
  std::unordered_map<std::pair<std::string_view, std::string_view>, RecordMap::const_iterator, PairHash> known;
  known.reserve(record_map.size());
  for (auto it = record_map.begin(); it != record_map.end(); ++it) {
    known.emplace(std::pair(it->second.entity_type.view(), it->second.entity_id.view()), it);
  }
  std::optional<RecordIdKey> id_key;

  ResealedRecords out;
  out.entries.reserve(entities.size() + record_map.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(entities.size());
  const std::string_view now = document.updated_at.view();

  for (const Entity& e : entities) {
    std::string_view record_id;
    RecordMap::const_iterator old = record_map.end();
    if (auto hit = known.find({e.type, e.id}); hit != known.end()) {
      old = hit->second;
      record_id = old->first.view();
    } else {
      if (!id_key) {
        auto key = RecordIdKey::derive(root_key, vault_id);
        if (!key) return fail(key.error());
        id_key.emplace(std::move(*key));
      }
      auto computed = id_key->record_id(e.type, e.id);
      if (!computed) return fail(computed.error());
      out.new_ids.push_back(std::make_unique<SecureString>(std::move(*computed)));
      record_id = out.new_ids.back()->view();
      old = record_map.find(record_id);
    }
    seen.insert(record_id);
    const auto revision = stored.find(record_id);
    if (old != record_map.end() && entity_unchanged(old->second, e)) {
      if (revision == stored.end()) return fail(corrupt());
      out.entries.push_back({record_id, true, revision->second});
      continue;
    }
    std::optional<SecureString> parent;
    if (revision != stored.end()) parent = records[revision->second].revision_id.clone();
    RecordPayloadV3 payload{kRecordSchemaVersion, SecureString(e.type), SecureString(e.id), false,
                            std::nullopt,         e.data->clone()};
    auto sealed = seal_record_revision(root_key, vault_id, signer, record_id, std::move(parent),
                                       entity_timestamp(e, now), payload);
    if (!sealed) return fail(sealed.error());
    out.entries.push_back({record_id, false, out.sealed.size()});
    out.sealed.push_back(std::move(*sealed));
    out.payloads.push_back(std::move(payload));
  }

  for (const auto& [record_id, old] : record_map) {
    if (seen.contains(record_id.view())) continue;
    const auto revision = stored.find(record_id.view());
    if (revision == stored.end()) return fail(corrupt());
    if (old.deleted) {
      out.entries.push_back({record_id.view(), true, revision->second});
      continue;
    }
    RecordPayloadV3 tombstone{kRecordSchemaVersion,        old.entity_type.clone(),
                              old.entity_id.clone(),       true,
                              document.updated_at.clone(), std::nullopt};
    auto sealed = seal_record_revision(root_key, vault_id, signer, record_id.view(),
                                       records[revision->second].revision_id.clone(), now, tombstone);
    if (!sealed) return fail(sealed.error());
    out.entries.push_back({record_id.view(), false, out.sealed.size()});
    out.sealed.push_back(std::move(*sealed));
    out.payloads.push_back(std::move(tombstone));
  }

  std::stable_sort(
      out.entries.begin(), out.entries.end(),
      [](const ResealedRecords::Entry& a, const ResealedRecords::Entry& b) { return a.record_id < b.record_id; });
  return out;
}

void install_resealed_records(ResealedRecords&& resealed, std::vector<RecordRevisionV3>& records,
                              RecordMap& record_map) {
  std::vector<RecordRevisionV3> new_records;
  new_records.reserve(resealed.entries.size());
  RecordMap new_map;
  for (const ResealedRecords::Entry& e : resealed.entries) {
    if (e.kept) {
      new_records.push_back(std::move(records[e.index]));
      new_map.insert(record_map.extract(record_map.find(e.record_id)));
    } else {
      new_records.push_back(std::move(resealed.sealed[e.index]));
      new_map.emplace(new_records.back().record_id.clone(), std::move(resealed.payloads[e.index]));
    }
  }
  records = std::move(new_records);
  record_map = std::move(new_map);
}

}  // namespace tolvane::core
