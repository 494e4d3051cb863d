#pragma once
// The credentials that open a KeePass database: a password, a key file or
// both, and their composition into key components.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keepass/format/decompress.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

// Owned by one caller at a time and moved into the open operation. Both
// fields are wiped when the key is released.
class KeePassKey {
 public:
  KeePassKey() = default;
  // A moved-from key holds nothing (not an empty password).
  KeePassKey(KeePassKey&& other) noexcept;
  KeePassKey& operator=(KeePassKey&& other) noexcept;
  KeePassKey(const KeePassKey&) = delete;
  KeePassKey& operator=(const KeePassKey&) = delete;
  ~KeePassKey();

  // The password as the caller gave it; an empty text is a present password.
  std::optional<SecureString> password;
  // The whole key file, unparsed.
  std::optional<SecureBytes> key_file;
};

// Where a key file's bytes come from. read() fills a prefix of `out` and
// returns how many bytes it gave; 0 means the end.
class KeePassKeyFileReader {
 public:
  virtual ~KeePassKeyFileReader() = default;
  virtual Result<std::size_t, KeePassIoError> read(std::span<std::uint8_t> out) = 0;
};

// A reader over bytes already in memory.
class KeePassBytesReader final : public KeePassKeyFileReader {
 public:
  explicit KeePassBytesReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  Result<std::size_t, KeePassIoError> read(std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

struct KeePassKeyError {
  enum class Kind { NoComponents, IncorrectKey };
  Kind kind = Kind::NoComponents;
  friend bool operator==(const KeePassKeyError&, const KeePassKeyError&) = default;
};

std::string format_keepass_key_error(const KeePassKeyError& error);

// Stores a copy of the password (an earlier one is wiped and released).
KeePassKey keepass_key_with_password(KeePassKey key, std::string_view password);

// Reads the reader to its end; the bytes become the key file (an earlier one is
// wiped and released). On a read failure the key is released wiped, the bytes
// read so far too, and the reader's error is returned unchanged.
Result<KeePassKey, KeePassIoError> keepass_key_with_keyfile(KeePassKey key, KeePassKeyFileReader& reader);

// The key components in order: SHA-256 of the password's UTF-8 bytes, then the
// key-file component. Key-file content never fails; no credentials at all give
// NoComponents. The key is not changed.
Result<std::vector<SecureBytes>, KeePassKeyError> compose_keepass_key(const KeePassKey& key);

// The component of one key file: the XML key-file reading, or else the length
// rules (64 hexadecimal digits, 32 raw bytes, SHA-256 of anything else).
SecureBytes keepass_key_file_component(std::span<const std::uint8_t> key_file);

// SHA-256 of the components concatenated: the composite key that the
// decryptors transform.
SecureBytes keepass_composite_key(const std::vector<SecureBytes>& components);

// Wipe one secret field in place: every byte in use, then the whole capacity,
// then the buffer is released and the field left absent. A second call does
// nothing.
void wipe_keepass_key_password(KeePassKey& key) noexcept;
void wipe_keepass_key_file(KeePassKey& key) noexcept;

// Password first, then key file; the key stays usable.
void wipe_keepass_key(KeePassKey& key) noexcept;
// The same wiping, then the key is gone.
void release_keepass_key(KeePassKey&& key) noexcept;

}  // namespace tolvane::keepass
