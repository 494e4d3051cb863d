#pragma once
// The two error values of the system.
//
// ApiError is what a caller sees: a fixed snake_case code and a fixed English
// message; both point at static text from the catalogue of the request
// interface, so an ApiError never carries text from a lower layer.
//
// CoreError is the vault cryptography's error; the request interface maps it
// to an ApiError.

#include <string_view>
#include <utility>

#include "support/secure_memory.hpp"

namespace tolvane {

struct ApiError {
  std::string_view code;
  std::string_view message;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

enum class CoreErrorKind {
  WrongPassword,
  GenericUnlock,
  CorruptVault,  // the document validation's names the rule that refused
  UnsupportedVaultFormat,
  InvalidInput,    // carries a text
  InvalidKeyfile,  // carries a text
  Crypto,
  Json,
  RandomFailure,  // the request's random source failed a draw
};

struct CoreError {
  CoreErrorKind kind;
  // Only for InvalidInput, InvalidKeyfile and the document validation's
  // CorruptVault. It can quote what it refused (a key file's text, a document
  // member), so it is wiping storage.
  SecureString text;

  static CoreError wrong_password() { return {CoreErrorKind::WrongPassword, {}}; }
  static CoreError generic_unlock() { return {CoreErrorKind::GenericUnlock, {}}; }
  static CoreError corrupt_vault() { return {CoreErrorKind::CorruptVault, {}}; }
  static CoreError corrupt_vault(std::string_view rule) { return {CoreErrorKind::CorruptVault, SecureString(rule)}; }
  static CoreError unsupported_vault_format() { return {CoreErrorKind::UnsupportedVaultFormat, {}}; }
  static CoreError invalid_input(std::string_view text) { return {CoreErrorKind::InvalidInput, SecureString(text)}; }
  static CoreError invalid_keyfile(std::string_view text) {
    return {CoreErrorKind::InvalidKeyfile, SecureString(text)};
  }
  static CoreError crypto() { return {CoreErrorKind::Crypto, {}}; }
  static CoreError json() { return {CoreErrorKind::Json, {}}; }
  static CoreError random_failure() { return {CoreErrorKind::RandomFailure, {}}; }

  // Errors travel by value through results; a copy of the text stays in
  // wiping storage.
  CoreError(CoreErrorKind k, SecureString t) noexcept : kind(k), text(std::move(t)) {}
  CoreError(const CoreError& other) : kind(other.kind), text(other.text.clone()) {}
  CoreError(CoreError&&) noexcept = default;
  CoreError& operator=(const CoreError& other) {
    if (this != &other) {
      kind = other.kind;
      text = other.text.clone();
    }
    return *this;
  }
  CoreError& operator=(CoreError&&) noexcept = default;
  ~CoreError() = default;

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

}  // namespace tolvane
