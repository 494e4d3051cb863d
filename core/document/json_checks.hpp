#pragma once
// Small predicates over JsonValue members that the validation rules are made
// of. Internal to core/document: they answer yes or no, and the public checks
// turn a no into CorruptVault naming the rule that refused.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "core/document/text_checks.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::core::checks {

// The rule a check refused, as the member names that lead to it, outermost
// first ("urls", or "history" then "name" for a snapshot's name). A check that
// refuses adds its member's name in front of what the check below it left, so
// the names are gathered only on the way out of a refusal.
class RefusedRule {
 public:
  // Puts `name` in front; false, the refusing check's answer.
  bool at(std::string_view name) noexcept {
    for (std::size_t i = names_.size() - 1; i > 0; --i) names_[i] = names_[i - 1];
    names_[0] = name;
    return false;
  }
  // CorruptVault with the names joined by "." after `prefix` ("items.urls").
  CoreError error(std::string_view prefix = {}) const {
    SecureString text(prefix);
    for (std::string_view name : names_) {
      if (name.empty()) break;
      if (!text.empty()) text.push_back('.');
      text.append(name);
    }
    return CoreError::corrupt_vault(text.view());
  }

 private:
  std::array<std::string_view, 4> names_{};
};

// A predicate's answer as the public checks give it.
inline Status<CoreError> status_of(bool ok, const RefusedRule& refused) {
  if (!ok) return fail(refused.error());
  return ok_value;
}

// A required text member: its text, or nullptr.
inline const SecureString* required_text(const JsonObject& o, std::string_view name, bool allow_empty) noexcept {
  const JsonValue* v = o.find(name);
  const SecureString* s = v ? v->as_string() : nullptr;
  return s && check_text_length(s->view(), allow_empty) ? s : nullptr;
}

inline bool optional_text(const JsonObject& o, std::string_view name) noexcept {
  const JsonValue* v = o.find(name);
  if (!v) return true;
  const SecureString* s = v->as_string();
  return s && check_text_length(s->view(), true);
}

// Null, or a non-empty text: a reference that may be unset.
inline bool null_or_text(const JsonValue& v) noexcept {
  if (v.is_null()) return true;
  const SecureString* s = v.as_string();
  return s && check_text_length(s->view(), false);
}

inline bool required_texts(const JsonObject& o, std::initializer_list<std::string_view> names) noexcept {
  for (std::string_view n : names)
    if (!required_text(o, n, false)) return false;
  return true;
}

inline bool optional_bool(const JsonObject& o, std::string_view name) noexcept {
  const JsonValue* v = o.find(name);
  return !v || v->is_bool();
}

// A text equal to one of `words` (exact bytes).
inline bool is_word(const JsonValue& v, std::span<const std::string_view> words) noexcept {
  const SecureString* s = v.as_string();
  if (!s) return false;
  return std::ranges::find(words, s->view()) != words.end();
}

// Present and one of `words`.
inline bool required_word(const JsonObject& o, std::string_view name,
                          std::span<const std::string_view> words) noexcept {
  const JsonValue* v = o.find(name);
  return v && is_word(*v, words);
}

// Absent, or an unsigned integer in [low, high].
inline bool optional_unsigned_in(const JsonObject& o, std::string_view name, std::uint64_t low,
                                 std::uint64_t high) noexcept {
  const JsonValue* v = o.find(name);
  if (!v) return true;
  const std::uint64_t* u = v->as_unsigned();
  return u && *u >= low && *u <= high;
}

// Borrowed identifier texts that must be unique; checked once all are in.
// Each text is hashed while it is hot in the cache; the check sorts the
// compact (hash, text) pairs and compares texts only where hashes meet, so a
// large set costs no scattered reads of the document.
class UniqueTexts {
 public:
  void clear() noexcept { entries_.clear(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void add(std::string_view text) { entries_.push_back({std::hash<std::string_view>{}(text), text}); }
  bool unique() {
    const std::size_t n = entries_.size();
    if (n < 2) return true;
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
          if (entries_[i].text == entries_[j].text) return false;
      return true;
    }
    std::ranges::sort(entries_, {}, &Entry::hash);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      for (std::size_t j = i + 1; j < n && entries_[j].hash == entries_[i].hash; ++j)
        if (entries_[i].text == entries_[j].text) return false;
    }
    return true;
  }

 private:
  struct Entry {
    std::size_t hash;
    std::string_view text;
  };
  std::vector<Entry> entries_;
};

}  // namespace tolvane::core::checks
