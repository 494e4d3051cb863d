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
enum class GeneratorType : std::uint8_t { random, pin, diceware };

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

}  // namespace tolvane::platform
