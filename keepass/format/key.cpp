/*
 * Holds the credentials for a database and turns them into one composite key. A KeePassKey is
 * passed by value through the functions that add a password or key file; compose_keepass_key then
 * derives a component from each present field, and keepass_composite_key hashes the list. Moves,
 * replacements and destruction go through the wipe functions, so a dropped secret is overwritten
 * first.
 */
#include "keepass/format/key.hpp"

#include <algorithm>

#include "keepass/format/key_file_xml.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {

KeePassKey::KeePassKey(KeePassKey&& other) noexcept
    : password(std::move(other.password)), key_file(std::move(other.key_file)) {
  // Moving from a filled optional leaves it filled with a moved-from value, so this wipe is what
  // makes both source fields absent.
  wipe_keepass_key(other);
}

KeePassKey& KeePassKey::operator=(KeePassKey&& other) noexcept {
  // On self-assignment the wipe below would destroy the secrets about to be moved.
  if (this != &other) {
    wipe_keepass_key(*this);
    password = std::move(other.password);
    key_file = std::move(other.key_file);
    wipe_keepass_key(other);
  }
  return *this;
}

KeePassKey::~KeePassKey() { wipe_keepass_key(*this); }

Result<std::size_t, KeePassIoError> KeePassBytesReader::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size());
  std::copy_n(bytes_.begin(), n, out.begin());
  bytes_ = bytes_.subspan(n);
  return n;
}

std::string format_keepass_key_error(const KeePassKeyError& error) {
  return error.kind == KeePassKeyError::Kind::NoComponents ? "The key contains no components" : "Incorrect key";
}

KeePassKey keepass_key_with_password(KeePassKey key, std::string_view password) {
  wipe_keepass_key_password(key);
  key.password.emplace(password);
  return key;
}

Result<KeePassKey, KeePassIoError> keepass_key_with_keyfile(KeePassKey key, KeePassKeyFileReader& reader) {
  SecureBytes bytes;
  std::size_t used = 0;
  for (;;) {
    // Growing a full buffer keeps the span given to read() non-empty, so a 0 can only mean the
    // end. A 5000-byte file may arrive as 4096 bytes, then 904 after growth to 8192, then 0.
    if (used == bytes.size()) bytes.resize(std::max<std::size_t>(4096, bytes.size() * 2));
    auto got = reader.read(std::span(bytes).subspan(used));
    if (!got) {
      release_keepass_key(std::move(key));
      return fail(std::move(got.error()));
    }
    if (*got == 0) break;
    used += *got;
  }
  bytes.resize(used);
  wipe_keepass_key_file(key);
  key.key_file.emplace(std::move(bytes));
  return key;
}

Result<std::vector<SecureBytes>, KeePassKeyError> compose_keepass_key(const KeePassKey& key) {
  std::vector<SecureBytes> components;
  // Presence is tested, not length, so an empty password still adds a component.
  if (key.password) components.push_back(crypto::sha256_secret(as_bytes(key.password->view())));
  if (key.key_file) components.push_back(keepass_key_file_component(*key.key_file));
  if (components.empty()) return fail(KeePassKeyError{KeePassKeyError::Kind::NoComponents});
  return components;
}

SecureBytes keepass_key_file_component(std::span<const std::uint8_t> key_file) {
  // XML is tried first, so an XML key file of exactly 32 or 64 bytes does not fall under the
  // length rules.
  if (auto from_xml = read_xml_key_file(key_file)) return std::move(*from_xml);
  if (key_file.size() == 64) {
    if (auto decoded = hex_decode_any_case(as_text(key_file))) return std::move(*decoded);
    return crypto::sha256_secret(key_file);
  }
  if (key_file.size() == 32) return SecureBytes(key_file.begin(), key_file.end());
  return crypto::sha256_secret(key_file);
}

SecureBytes keepass_composite_key(const std::vector<SecureBytes>& components) {
  crypto::Sha256Stream hash;
  // Nothing separates the components, so their order matters. A password alone gives the SHA-256
  // of its SHA-256.
  for (const auto& c : components) hash.update(c);
  return hash.finish_secret();
}

void wipe_keepass_key_password(KeePassKey& key) noexcept {
  if (!key.password) return;
  // SecureString::wipe zeroes the used bytes and the whole capacity, releases
  // the heap buffer and zeroes the inline buffer.
  key.password->wipe();
  key.password.reset();
}

void wipe_keepass_key_file(KeePassKey& key) noexcept {
  if (!key.key_file) return;
  SecureBytes& bytes = *key.key_file;
  secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
  secure_wipe(bytes.data(), bytes.capacity());
  SecureBytes().swap(bytes);  // the allocator wipes the buffer again as it frees it
  key.key_file.reset();
}

void wipe_keepass_key(KeePassKey& key) noexcept {
  wipe_keepass_key_password(key);
  wipe_keepass_key_file(key);
}

void release_keepass_key(KeePassKey&& key) noexcept {
  // The move constructor empties the caller's key; the secrets now live only in this local.
  KeePassKey released = std::move(key);
  wipe_keepass_key(released);
}

}  // namespace tolvane::keepass
