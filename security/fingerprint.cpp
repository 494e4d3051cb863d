#include "security/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "core/document/document_view.hpp"
#include "items/json_string_array.hpp"
#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"
#include "support/text.hpp"

namespace tolvane::security {

namespace {

// The member's text, or `fallback` when it is not a text.
std::string_view text_or(const JsonValue& object, std::string_view key, std::string_view fallback) noexcept {
  const SecureString* text = doc::text(object, key);
  return text != nullptr ? text->view() : fallback;
}

bool has_usable_text(const JsonValue& object, std::string_view key) noexcept {
  return doc::nonblank_text(object, key) != nullptr;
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
    append_json_string(out_, text_or(from, key, fallback));
  }
  // Trimmed of White_Space, ASCII letters in lower case; empty when absent.
  void normalised(std::string_view key, const JsonValue& from) {
    name(key);
    const std::size_t start = out_.size();
    append_json_string(out_, trim_unicode_whitespace(text_or(from, key, {})));
    // The writer's escapes use lower-case letters only, so folding the
    // written text folds exactly the letters of the value.
    for (std::size_t i = start; i < out_.size(); ++i) {
      if (out_[i] >= 'A' && out_[i] <= 'Z') out_[i] = static_cast<char>(out_[i] - 'A' + 'a');
    }
  }
  void count(std::string_view key, const JsonValue& from, std::uint64_t fallback) {
    name(key);
    const std::uint64_t* value = doc::count(from, key);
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

void write_url_entries(const JsonValue& item, ItemFingerprinter::ElementTexts& entries, SecureString& out) {
  if (const JsonArray* urls = doc::array(item, member::kUrls)) {
    for (const JsonValue& url : *urls) {
      if (!has_usable_text(url, member::kUrl)) continue;
      CanonicalObject entry(entries.next());
      entry.text(member::kAdvancedMatchType, url);
      entry.normalised(member::kAdvancedPattern, url);
      entry.text(member::kMatchMode, url);
      entry.normalised(member::kUrl, url);
      entry.close();
    }
  }
  if (entries.empty() && has_usable_text(item, member::kUrl)) {
    const bool* flag = doc::flag(item, member::kMatchSubdomains);
    CanonicalObject entry(entries.next());
    entry.literal(member::kAdvancedMatchType, "");
    entry.literal(member::kAdvancedPattern, "");
    entry.literal(member::kMatchMode, flag != nullptr && *flag ? "host-and-subdomains" : "exact-host");
    entry.normalised(member::kUrl, item);
    entry.close();
  }
  entries.append_sorted_to(out);
}

void write_totp_configs(const JsonValue& item, ItemFingerprinter::ElementTexts& configs, SecureString& out) {
  for (const JsonValue* totp : item_totp_configs(item)) {
    CanonicalObject config(configs.next());
    config.text(member::kAccountName, *totp);
    config.text(member::kAlgorithm, *totp, "SHA1");
    config.count(member::kDigits, *totp, 6);
    config.text(member::kIssuer, *totp);
    config.text(member::kLabel, *totp);
    config.count(member::kPeriod, *totp, 30);
    config.text(member::kSecret, *totp);
    config.close();
  }
  configs.append_sorted_to(out);
}

// One record per element of the array member `key`, whatever the element
// (a non-object gives the record of defaults), in digest order.
template <class WriteRecord>
void write_element_records(const JsonValue& item, std::string_view key, ItemFingerprinter::ElementTexts& records,
                           SecureString& out, WriteRecord&& write_record) {
  if (const JsonArray* list = doc::array(item, key)) {
    for (const JsonValue& element : *list) {
      CanonicalObject record(records.next());
      write_record(record, element);
      record.close();
    }
  }
  records.append_sorted_to(out);
}

void write_attachments(const JsonValue& item, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(item, member::kAttachments, records, out,
                        [](CanonicalObject& record, const JsonValue& attachment) {
                          record.text(member::kMimeType, attachment);
                          record.text(member::kName, attachment);
                          record.count(member::kSize, attachment, 0);
                        });
}

void write_custom_fields(const JsonValue& item, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(item, member::kCustomFields, records, out, [](CanonicalObject& record, const JsonValue& field) {
    record.text(member::kAutofillName, field);
    record.text(member::kLabel, field);
    record.text(member::kType, field);
    record.text(member::kValue, field);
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
  canonical.copy(member::kApiCredential, item);
  write_attachments(item, elements_, canonical.raw(member::kAttachments));
  write_custom_fields(item, elements_, canonical.raw(member::kCustomFields));
  canonical.copy(member::kData, item);
  canonical.text(member::kExpiresAt, item);
  canonical.copy(member::kIdentity, item);
  canonical.normalised(member::kName, item);
  canonical.text(member::kNotes, item);
  canonical.text(member::kPassword, item);
  canonical.copy(member::kPaymentCard, item);
  write_sorted_texts(item, member::kRelatedItemIds, canonical.raw(member::kRelatedItemIds));
  canonical.text(member::kReminderAt, item);
  canonical.copy(member::kSoftwareLicense, item);
  canonical.copy(member::kSshKey, item);
  write_sorted_texts(item, member::kTags, canonical.raw(member::kTags));
  write_totp_configs(item, elements_, canonical.raw(member::kTotps));
  canonical.text(member::kType, item, "login");
  write_url_entries(item, elements_, canonical.raw(member::kUrls));
  canonical.normalised(member::kUsername, item);
  canonical.copy(member::kWifi, item);
  canonical.close();
  return hash_(as_bytes(text_.view()));
}

std::vector<const JsonValue*> item_totp_configs(const JsonValue& item) {
  std::vector<const JsonValue*> configs;
  const doc::ItemView view(item);
  if (const JsonArray* totps = view.totps()) {
    for (const JsonValue& totp : *totps) {
      if (has_usable_text(totp, member::kSecret)) configs.push_back(&totp);
    }
  }
  if (configs.empty()) {
    const JsonValue* legacy = view.totp();
    if (legacy != nullptr && legacy->is_object() && has_usable_text(*legacy, member::kSecret))
      configs.push_back(legacy);
  }
  return configs;
}

std::vector<std::string_view> sorted_string_member(const JsonValue& object, std::string_view key) {
  const JsonArray* array = doc::array(object, key);
  if (array == nullptr) return {};
  std::vector<std::string_view> texts = items::json_string_array(*array);
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace tolvane::security
