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

const JsonArray* array_member(const JsonValue& item, std::string_view key) noexcept {
  const JsonValue* member = item.find(key);
  return member != nullptr ? member->as_array() : nullptr;
}

void write_url_entries(const JsonValue& item, ItemFingerprinter::ElementTexts& entries, SecureString& out) {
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
  entries.append_sorted_to(out);
}

void write_totp_configs(const JsonValue& item, ItemFingerprinter::ElementTexts& configs, SecureString& out) {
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
  configs.append_sorted_to(out);
}

// One record per element of the array member `key`, whatever the element
// (a non-object gives the record of defaults), in digest order.
template <class WriteRecord>
void write_element_records(const JsonValue& item, std::string_view key, ItemFingerprinter::ElementTexts& records,
                           SecureString& out, WriteRecord&& write_record) {
  if (const JsonArray* list = array_member(item, key)) {
    for (const JsonValue& element : *list) {
      CanonicalObject record(records.next());
      write_record(record, element);
      record.close();
    }
  }
  records.append_sorted_to(out);
}

void write_attachments(const JsonValue& item, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(item, "attachments", records, out, [](CanonicalObject& record, const JsonValue& attachment) {
    record.text("mimeType", attachment);
    record.text("name", attachment);
    record.count("size", attachment, 0);
  });
}

void write_custom_fields(const JsonValue& item, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(item, "customFields", records, out, [](CanonicalObject& record, const JsonValue& field) {
    record.text("autofillName", field);
    record.text("label", field);
    record.text("type", field);
    record.text("value", field);
  });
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
  crypto::Sha256Hasher hash;
  return ItemFingerprinter(hash)(item);
}

SecureString& ItemFingerprinter::ElementTexts::next() {
  if (used_ == texts_.size()) texts_.emplace_back();
  SecureString& text = texts_[used_++];
  text.clear();
  return text;
}

// Ascending SHA-256 of each element's text, compared as unsigned bytes;
// equal texts keep their order. The list is empty afterwards.
void ItemFingerprinter::ElementTexts::append_sorted_to(SecureString& out) {
  order_.resize(used_);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  if (used_ >= 2) {
    keys_.clear();
    for (std::size_t i = 0; i < used_; ++i) keys_.push_back(hash_(as_bytes(texts_[i].view())));
    // Equal keys keep their order: positions break the tie.
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t a, std::size_t b) { return keys_[a] != keys_[b] ? keys_[a] < keys_[b] : a < b; });
    secure_wipe(keys_.data(), keys_.size() * sizeof(keys_[0]));
  }
  out += '[';
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (i != 0) out += ',';
    out += texts_[order_[i]];
  }
  out += ']';
  used_ = 0;
}

crypto::Sha256Digest ItemFingerprinter::operator()(const JsonValue& item) {
  // The canonical text holds the password and every other core value; like
  // the element texts it lives in zeroing storage, reused from item to item.
  text_.clear();
  CanonicalObject canonical(text_);
  canonical.copy("apiCredential", item);
  write_attachments(item, elements_, canonical.raw("attachments"));
  write_custom_fields(item, elements_, canonical.raw("customFields"));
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
  write_totp_configs(item, elements_, canonical.raw("totps"));
  canonical.text("type", item, "login");
  write_url_entries(item, elements_, canonical.raw("urls"));
  canonical.normalised("username", item);
  canonical.copy("wifi", item);
  canonical.close();
  return hash_(as_bytes(text_.view()));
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
