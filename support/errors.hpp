#pragma once
// The two error values of the system.
//
// ApiError is what a caller sees: a fixed snake_case code and a fixed English
// message; both point at static text from the catalogue of the request
// interface, so an ApiError never carries text from a lower layer.
//
// CoreError is the vault cryptography's error; the request interface maps it
// to an ApiError.

#include <string>
#include <string_view>

namespace tolvane {

struct ApiError {
  std::string_view code;
  std::string_view message;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

enum class CoreErrorKind {
  WrongPassword,
  GenericUnlock,
  CorruptVault,
  UnsupportedVaultFormat,
  InvalidInput,    // carries a text
  InvalidKeyfile,  // carries a text
  Crypto,
  Json,
};

struct CoreError {
  CoreErrorKind kind;
  std::string text;  // only for InvalidInput and InvalidKeyfile

  static CoreError wrong_password() { return {CoreErrorKind::WrongPassword, {}}; }
  static CoreError generic_unlock() { return {CoreErrorKind::GenericUnlock, {}}; }
  static CoreError corrupt_vault() { return {CoreErrorKind::CorruptVault, {}}; }
  static CoreError unsupported_vault_format() { return {CoreErrorKind::UnsupportedVaultFormat, {}}; }
  static CoreError invalid_input(std::string text) { return {CoreErrorKind::InvalidInput, std::move(text)}; }
  static CoreError invalid_keyfile(std::string text) { return {CoreErrorKind::InvalidKeyfile, std::move(text)}; }
  static CoreError crypto() { return {CoreErrorKind::Crypto, {}}; }
  static CoreError json() { return {CoreErrorKind::Json, {}}; }

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

}  // namespace tolvane
