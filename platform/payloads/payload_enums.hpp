#pragma once
// The closed vocabularies that request payloads carry. A variant is written in
// JSON as its exact text (or as a one-member object whose name is that text and
// whose value is null); its number is its place in the list, from 0.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "authenticators/generator_options.hpp"

namespace tolvane::platform {

enum class LegacyMigration : std::uint8_t { reject, prepareV3 };
enum class RevealAuthorization : std::uint8_t { userVisible };
enum class ImportFormat : std::uint8_t { googleCsv, bitwardenJson, keepassKdbx };
enum class AutofillPurpose : std::uint8_t { any, password, oneTimeCode };
enum class ServiceIdentifierKind : std::uint8_t { domain, url, app };
enum class AutofillInteraction : std::uint8_t { systemCredentialPicker };
enum class LifecycleState : std::uint8_t { active, hidden };
enum class BackupEvidenceKind : std::uint8_t { encryptedBackup, encryptedSync };
enum class ProviderAuthorization : std::uint8_t { systemCredentialProviderForeground };
// The generator's own enumeration, read here like the others.
using authenticators::GeneratorType;

namespace detail {
using namespace std::string_view_literals;
inline constexpr std::array kLegacyMigration{"reject"sv, "prepareV3"sv};
inline constexpr std::array kRevealAuthorization{"userVisible"sv};
inline constexpr std::array kImportFormat{"google-csv"sv, "bitwarden-json"sv, "keepass-kdbx"sv};
inline constexpr std::array kAutofillPurpose{"any"sv, "password"sv, "oneTimeCode"sv};
inline constexpr std::array kServiceIdentifierKind{"domain"sv, "url"sv, "app"sv};
inline constexpr std::array kAutofillInteraction{"systemCredentialPicker"sv};
inline constexpr std::array kLifecycleState{"active"sv, "hidden"sv};
inline constexpr std::array kBackupEvidenceKind{"encryptedBackup"sv, "encryptedSync"sv};
inline constexpr std::array kProviderAuthorization{"systemCredentialProviderForeground"sv};
inline constexpr std::array kGeneratorType{"random"sv, "pin"sv, "diceware"sv};
}  // namespace detail

// The variant texts of each enumeration, indexed by the enumerator's value.
constexpr std::span<const std::string_view> variant_texts(LegacyMigration) { return detail::kLegacyMigration; }
constexpr std::span<const std::string_view> variant_texts(RevealAuthorization) { return detail::kRevealAuthorization; }
constexpr std::span<const std::string_view> variant_texts(ImportFormat) { return detail::kImportFormat; }
constexpr std::span<const std::string_view> variant_texts(AutofillPurpose) { return detail::kAutofillPurpose; }
constexpr std::span<const std::string_view> variant_texts(ServiceIdentifierKind) {
  return detail::kServiceIdentifierKind;
}
constexpr std::span<const std::string_view> variant_texts(AutofillInteraction) { return detail::kAutofillInteraction; }
constexpr std::span<const std::string_view> variant_texts(LifecycleState) { return detail::kLifecycleState; }
constexpr std::span<const std::string_view> variant_texts(BackupEvidenceKind) { return detail::kBackupEvidenceKind; }
constexpr std::span<const std::string_view> variant_texts(ProviderAuthorization) {
  return detail::kProviderAuthorization;
}
constexpr std::span<const std::string_view> variant_texts(GeneratorType) { return detail::kGeneratorType; }

// Every enumeration above, and only those, is a request enumeration.
template <class E>
concept RequestEnum = std::is_enum_v<E> && requires(E e) {
  { variant_texts(e) } -> std::same_as<std::span<const std::string_view>>;
};

// The text of a variant, as a request writes it.
template <RequestEnum E>
constexpr std::string_view variant_text(E variant) {
  return variant_texts(variant)[static_cast<std::size_t>(variant)];
}

namespace detail {

// The name of the enumerator V as the compiler writes it in this function's
// signature: "[with auto V = ns::Kind::googleCsv; ...]" (GCC) or
// "[V = ns::Kind::googleCsv]" (clang); empty when V names no enumerator, which
// both write as "(ns::Kind)3".
template <auto V>
constexpr std::string_view enumerator_name() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("V = ") + 4;
  const std::string_view value = signature.substr(start, signature.find_first_of(";]", start) - start);
  if (value.starts_with('(')) return {};
  return value.substr(value.rfind("::") + 2);
}

// A text spelled as its enumerator, the case and "-" set aside ("google-csv"
// for googleCsv).
constexpr bool spelled_alike(std::string_view text, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t n = 0;
  for (const char c : text) {
    if (c == '-') continue;
    if (n == name.size() || lower(c) != lower(name[n])) return false;
    ++n;
  }
  return n == name.size();
}

template <class E, std::size_t... I>
constexpr bool texts_match(std::index_sequence<I...>) {
  const std::span<const std::string_view> texts = variant_texts(E{});
  const std::array<std::string_view, sizeof...(I)> names{enumerator_name<static_cast<E>(I)>()...};
  std::size_t count = 0;
  while (count < names.size() && !names[count].empty()) ++count;
  if (count == names.size() || count != texts.size()) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!spelled_alike(texts[i], names[i])) return false;
  return true;
}

}  // namespace detail

// Whether E has one text per enumerator, in the enumerators' order, each
// spelled as its enumerator; the payload reader asserts it for every
// enumeration it reads. Enumerations of up to 15 values are covered.
template <RequestEnum E>
constexpr bool variant_texts_match() {
  return detail::texts_match<E>(std::make_index_sequence<16>());
}

}  // namespace tolvane::platform
