#include "security/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "items/json_string_array.hpp"
#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"
#include "support/text.hpp"

namespace tolvane::security {

namespace {

std::optional<std::string_view> text_member(const JsonValue& object, std::string_view key) noexcept {
  const JsonValue* member = object.find(key);
  const SecureString* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  return text->view();
}

bool has_usable_text(const JsonValue& object, std::string_view key) noexcept {
  const auto text = text_member(object, key);
  return text && !is_blank(*text);
}

// Writers of one member each: `"key":value` with the comma before it when
// the object already holds a member.
class CanonicalObject {
 public:
  explicit CanonicalObject(SecureString& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  // The text unchanged, or `fallback` when the member is not a text.
  void text(std::string_view key, const JsonValue& from, std::string_view fallback = {}) {
    name(key);
    append_json_string(out_, text_member(from, key).value_or(fallback));
  }
  // Trimmed of White_Space, ASCII letters in lower case; empty when absent.
  void normalised(std::string_view key, const JsonValue& from) {
    name(key);
    const std::size_t start = out_.size();
    append_json_string(out_, trim_unicode_whitespace(text_member(from, key).value_or("")));
    // The writer's escapes use lower-case letters only, so folding the
    // written text folds exactly the letters of the value.
    for (std::size_t i = start; i < out_.size(); ++i) {
      if (out_[i] >= 'A' && out_[i] <= 'Z') out_[i] = static_cast<char>(out_[i] - 'A' + 'a');
    }
  }
  void count(std::string_view key, const JsonValue& from, std::uint64_t fallback) {
    name(key);
    const JsonValue* member = from.find(key);
    const std::uint64_t* value = member != nullptr ? member->as_unsigned() : nullptr;
    append_json_unsigned(out_, value != nullptr ? *value : fallback);
  }
  // A deep copy of whatever the member holds, or null.
  void copy(std::string_view key, const JsonValue& from) {
    name(key);
    const JsonValue* member = from.find(key);
    if (member != nullptr) {
      write_json(*member, out_);
    } else {
      out_ += "null";
    }
  }
  void literal(std::string_view key, std::string_view value) {
    name(key);
    append_json_string(out_, value);
  }
  SecureString& raw(std::string_view key) {
    name(key);
    return out_;
  }

 private:
  void name(std::string_view key) {
    if (out_.back() != '{') out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  SecureString& out_;
};

// Element texts of one list, appended in ascending order of the SHA-256 of
// each text; equal texts keep their order.
class DigestOrderedList {
 public:
  SecureString& next() { return texts_.emplace_back(); }

  void append_to(SecureString& out) {
    std::vector<crypto::Sha256Digest> keys;
    keys.reserve(texts_.size());
    for (const SecureString& text : texts_) keys.push_back(crypto::sha256(as_bytes(text.view())));
    std::vector<std::size_t> order(texts_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    secure_wipe(keys.data(), keys.size() * sizeof(crypto::Sha256Digest));
    out += '[';
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i != 0) out += ',';
      out += texts_[order[i]];
    }
    out += ']';
  }

  bool empty() const noexcept { return texts_.empty(); }

 private:
  std::vector<SecureString, SecureAllocator<SecureString>> texts_;
};

const JsonArray* array_member(const JsonValue& item, std::string_view key) noexcept {
  const JsonValue* member = item.find(key);
  return member != nullptr ? member->as_array() : nullptr;
}

void write_url_entries(const JsonValue& item, SecureString& out) {
  DigestOrderedList entries;
  if (const JsonArray* urls = array_member(item, "urls")) {
    for (const JsonValue& url : *urls) {
      if (!has_usable_text(url, "url")) continue;
      CanonicalObject entry(entries.next());
      entry.text("advancedMatchType", url);
      entry.normalised("advancedPattern", url);
      entry.text("matchMode", url);
      entry.normalised("url", url);
      entry.close();
    }
  }
  if (entries.empty() && has_usable_text(item, "url")) {
    const JsonValue* subdomains = item.find("matchSubdomains");
    const bool* flag = subdomains != nullptr ? subdomains->as_bool() : nullptr;
    CanonicalObject entry(entries.next());
    entry.literal("advancedMatchType", "");
    entry.literal("advancedPattern", "");
    entry.literal("matchMode", flag != nullptr && *flag ? "host-and-subdomains" : "exact-host");
    entry.normalised("url", item);
    entry.close();
  }
  entries.append_to(out);
}

void write_totp_configs(const JsonValue& item, SecureString& out) {
  DigestOrderedList configs;
  for (const JsonValue* totp : item_totp_configs(item)) {
    CanonicalObject config(configs.next());
    config.text("accountName", *totp);
    config.text("algorithm", *totp, "SHA1");
    config.count("digits", *totp, 6);
    config.text("issuer", *totp);
    config.text("label", *totp);
    config.count("period", *totp, 30);
    config.text("secret", *totp);
    config.close();
  }
  configs.append_to(out);
}

void write_attachments(const JsonValue& item, SecureString& out) {
  DigestOrderedList attachments;
  if (const JsonArray* list = array_member(item, "attachments")) {
    for (const JsonValue& attachment : *list) {
      CanonicalObject record(attachments.next());
      record.text("mimeType", attachment);
      record.text("name", attachment);
      record.count("size", attachment, 0);
      record.close();
    }
  }
  attachments.append_to(out);
}

void write_custom_fields(const JsonValue& item, SecureString& out) {
  DigestOrderedList fields;
  if (const JsonArray* list = array_member(item, "customFields")) {
    for (const JsonValue& field : *list) {
      CanonicalObject record(fields.next());
      record.text("autofillName", field);
      record.text("label", field);
      record.text("type", field);
      record.text("value", field);
      record.close();
    }
  }
  fields.append_to(out);
}

void write_sorted_texts(const JsonValue& item, std::string_view key, SecureString& out) {
  out += '[';
  bool first = true;
  for (const std::string_view text : sorted_string_member(item, key)) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, text);
  }
  out += ']';
}

}  // namespace

crypto::Sha256Digest canonical_item_fingerprint(const JsonValue& item) {
  // The canonical text holds the password and every other core value: it
  // lives in zeroing storage, as does each element text of the lists.
  SecureString text;
  text.reserve(512);
  CanonicalObject canonical(text);
  canonical.copy("apiCredential", item);
  write_attachments(item, canonical.raw("attachments"));
  write_custom_fields(item, canonical.raw("customFields"));
  canonical.copy("data", item);
  canonical.text("expiresAt", item);
  canonical.copy("identity", item);
  canonical.normalised("name", item);
  canonical.text("notes", item);
  canonical.text("password", item);
  canonical.copy("paymentCard", item);
  write_sorted_texts(item, "relatedItemIds", canonical.raw("relatedItemIds"));
  canonical.text("reminderAt", item);
  canonical.copy("softwareLicense", item);
  canonical.copy("sshKey", item);
  write_sorted_texts(item, "tags", canonical.raw("tags"));
  write_totp_configs(item, canonical.raw("totps"));
  canonical.text("type", item, "login");
  write_url_entries(item, canonical.raw("urls"));
  canonical.normalised("username", item);
  canonical.copy("wifi", item);
  canonical.close();
  return crypto::sha256(as_bytes(text.view()));
}

std::vector<const JsonValue*> item_totp_configs(const JsonValue& item) {
  std::vector<const JsonValue*> configs;
  if (const JsonArray* totps = array_member(item, "totps")) {
    for (const JsonValue& totp : *totps) {
      if (has_usable_text(totp, "secret")) configs.push_back(&totp);
    }
  }
  if (configs.empty()) {
    const JsonValue* legacy = item.find("totp");
    if (legacy != nullptr && legacy->is_object() && has_usable_text(*legacy, "secret")) configs.push_back(legacy);
  }
  return configs;
}

std::vector<std::string_view> sorted_string_member(const JsonValue& object, std::string_view key) {
  const JsonArray* array = array_member(object, key);
  if (array == nullptr) return {};
  std::vector<std::string_view> texts = items::json_string_array(*array);
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace tolvane::security
