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

bool is_usable_text(const JsonValue* value) noexcept {
  const SecureString* text = doc::text(value);
  return text != nullptr && !is_blank(text->view());
}

// The member's text, or `fallback` when it is not a text.
std::string_view text_or(const JsonValue* member, std::string_view fallback) noexcept {
  const SecureString* text = doc::text(member);
  return text != nullptr ? text->view() : fallback;
}

// Writers of one member each: `"key":value` with the comma before it when
// the object already holds a member. The values are read from `from` in one
// walk, so members are written in ascending order of their names, as the
// sorted canonical form has them anyway.
class CanonicalObject {
 public:
  CanonicalObject(SecureString& out, const JsonValue& from) : out_(out), from_(from) { out_ += '{'; }
  void close() { out_ += '}'; }

  // The text unchanged, or `fallback` when the member is not a text.
  void text(std::string_view key, std::string_view fallback = {}) {
    append_json_string(out_, text_or(open(key), fallback));
  }
  // Trimmed of White_Space, ASCII letters in lower case; empty when absent.
  void normalised(std::string_view key) {
    const JsonValue* member = open(key);
    const std::size_t start = out_.size();
    append_json_string(out_, trim_unicode_whitespace(text_or(member, {})));
    // The writer's escapes use lower-case letters only, so folding the
    // written text folds exactly the letters of the value.
    for (std::size_t i = start; i < out_.size(); ++i) {
      if (out_[i] >= 'A' && out_[i] <= 'Z') out_[i] = static_cast<char>(out_[i] - 'A' + 'a');
    }
  }
  void count(std::string_view key, std::uint64_t fallback) {
    const std::uint64_t* value = doc::count(open(key));
    append_json_unsigned(out_, value != nullptr ? *value : fallback);
  }
  // A deep copy of whatever the member holds, or null.
  void copy(std::string_view key) {
    if (const JsonValue* member = open(key)) {
      write_json(*member, out_);
    } else {
      out_ += "null";
    }
  }
  void literal(std::string_view key, std::string_view value) {
    name(key);
    append_json_string(out_, value);
  }
  // The name written; the member read, for the caller to write its value.
  const JsonValue* open(std::string_view key) {
    name(key);
    return from_.find(key);
  }
  SecureString& out() noexcept { return out_; }

 private:
  void name(std::string_view key) {
    if (out_.back() != '{') out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  SecureString& out_;
  JsonMemberCursor from_;
};

void write_url_entries(const JsonValue* urls, const JsonValue& item, ItemFingerprinter::ElementTexts& entries,
                       SecureString& out) {
  if (const JsonArray* list = doc::array(urls)) {
    for (const JsonValue& url : *list) {
      if (!is_usable_text(url.find(member::kUrl))) continue;
      CanonicalObject entry(entries.next(), url);
      entry.text(member::kAdvancedMatchType);
      entry.normalised(member::kAdvancedPattern);
      entry.text(member::kMatchMode);
      entry.normalised(member::kUrl);
      entry.close();
    }
  }
  if (entries.empty() && is_usable_text(item.find(member::kUrl))) {
    const bool* flag = doc::flag(item, member::kMatchSubdomains);
    CanonicalObject entry(entries.next(), item);
    entry.literal(member::kAdvancedMatchType, "");
    entry.literal(member::kAdvancedPattern, "");
    entry.literal(member::kMatchMode, flag != nullptr && *flag ? "host-and-subdomains" : "exact-host");
    entry.normalised(member::kUrl);
    entry.close();
  }
  entries.append_sorted_to(out);
}

void write_totp_configs(const JsonValue* totps, const JsonValue& item, ItemFingerprinter::ElementTexts& configs,
                        SecureString& out) {
  for_each_totp_config(doc::array(totps), item, [&](const JsonValue& totp) {
    CanonicalObject config(configs.next(), totp);
    config.text(member::kAccountName);
    config.text(member::kAlgorithm, "SHA1");
    config.count(member::kDigits, 6);
    config.text(member::kIssuer);
    config.text(member::kLabel);
    config.count(member::kPeriod, 30);
    config.text(member::kSecret);
    config.close();
  });
  configs.append_sorted_to(out);
}

// One record per element of the array, whatever the element (a non-object
// gives the record of defaults), in digest order.
template <class WriteRecord>
void write_element_records(const JsonValue* list, ItemFingerprinter::ElementTexts& records, SecureString& out,
                           WriteRecord&& write_record) {
  if (const JsonArray* elements = doc::array(list)) {
    for (const JsonValue& element : *elements) {
      CanonicalObject record(records.next(), element);
      write_record(record);
      record.close();
    }
  }
  records.append_sorted_to(out);
}

void write_attachments(const JsonValue* attachments, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(attachments, records, out, [](CanonicalObject& record) {
    record.text(member::kMimeType);
    record.text(member::kName);
    record.count(member::kSize, 0);
  });
}

void write_custom_fields(const JsonValue* fields, ItemFingerprinter::ElementTexts& records, SecureString& out) {
  write_element_records(fields, records, out, [](CanonicalObject& record) {
    record.text(member::kAutofillName);
    record.text(member::kLabel);
    record.text(member::kType);
    record.text(member::kValue);
  });
}

void write_sorted_texts(const JsonValue* list, std::vector<std::string_view>& texts, SecureString& out) {
  sorted_texts_into(doc::array(list), texts);
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, texts[i]);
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
  CanonicalObject canonical(text_, item);
  canonical.copy(member::kApiCredential);
  write_attachments(canonical.open(member::kAttachments), elements_, text_);
  write_custom_fields(canonical.open(member::kCustomFields), elements_, text_);
  canonical.copy(member::kData);
  canonical.text(member::kExpiresAt);
  canonical.copy(member::kIdentity);
  canonical.normalised(member::kName);
  canonical.text(member::kNotes);
  canonical.text(member::kPassword);
  canonical.copy(member::kPaymentCard);
  write_sorted_texts(canonical.open(member::kRelatedItemIds), sorted_, text_);
  canonical.text(member::kReminderAt);
  canonical.copy(member::kSoftwareLicense);
  canonical.copy(member::kSshKey);
  write_sorted_texts(canonical.open(member::kTags), sorted_, text_);
  write_totp_configs(canonical.open(member::kTotps), item, elements_, text_);
  canonical.text(member::kType, "login");
  write_url_entries(canonical.open(member::kUrls), item, elements_, text_);
  canonical.normalised(member::kUsername);
  canonical.copy(member::kWifi);
  canonical.close();
  return hash_(as_bytes(text_.view()));
}

std::vector<const JsonValue*> item_totp_configs(const JsonValue& item) {
  std::vector<const JsonValue*> configs;
  for_each_totp_config(doc::ItemView(item).totps(), item, [&](const JsonValue& totp) { configs.push_back(&totp); });
  return configs;
}

bool has_totp_config(const JsonArray* totps, const JsonValue& item) {
  bool any = false;
  for_each_totp_config(totps, item, [&](const JsonValue&) { any = true; });
  return any;
}

void sorted_texts_into(const JsonArray* array, std::vector<std::string_view>& texts) {
  texts.clear();
  if (array == nullptr) return;
  items::for_each_text(*array, [&](std::string_view text) { texts.push_back(text); });
  std::sort(texts.begin(), texts.end());
}

std::vector<std::string_view> sorted_string_member(const JsonValue& object, std::string_view key) {
  std::vector<std::string_view> texts;
  sorted_texts_into(doc::array(object, key), texts);
  return texts;
}

}  // namespace tolvane::security
