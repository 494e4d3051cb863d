#include "support/crypto/hash.hpp"

#include <botan/hash.h>
#include <botan/hkdf.h>
#include <botan/mac.h>
#include <botan/mem_ops.h>

#include <memory>

namespace tolvane::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> hash_pieces(const char* name, std::initializer_list<ByteSpan> pieces) {
  auto h = Botan::HashFunction::create_or_throw(name);
  for (ByteSpan p : pieces) h->update(p.data(), p.size());
  std::array<std::uint8_t, N> out;
  h->final(out.data());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> mac_pieces(const char* name, ByteSpan key, std::initializer_list<ByteSpan> pieces) {
  auto m = Botan::MessageAuthenticationCode::create_or_throw(name);
  m->set_key(key.data(), key.size());
  for (ByteSpan p : pieces) m->update(p.data(), p.size());
  std::array<std::uint8_t, N> out;
  m->final(out.data());
  return out;
}

}  // namespace

Sha1Digest sha1(ByteSpan data) { return hash_pieces<20>("SHA-1", {data}); }
Sha256Digest sha256(ByteSpan data) { return hash_pieces<32>("SHA-256", {data}); }
Sha256Digest sha256(std::initializer_list<ByteSpan> pieces) { return hash_pieces<32>("SHA-256", pieces); }
SecureBytes sha256_secret(ByteSpan data) {
  Sha256Stream hash;
  hash.update(data);
  return hash.finish_secret();
}
Sha512Digest sha512(ByteSpan data) { return hash_pieces<64>("SHA-512", {data}); }
Sha512Digest sha512(std::initializer_list<ByteSpan> pieces) { return hash_pieces<64>("SHA-512", pieces); }

struct Sha256Stream::State {
  std::unique_ptr<Botan::HashFunction> hash = Botan::HashFunction::create_or_throw("SHA-256");
};
Sha256Stream::Sha256Stream() : state_(new State) {}
Sha256Stream::~Sha256Stream() { delete state_; }
void Sha256Stream::update(ByteSpan data) { state_->hash->update(data.data(), data.size()); }
Sha256Digest Sha256Stream::finish() {
  Sha256Digest out;
  state_->hash->final(out.data());
  return out;
}
SecureBytes Sha256Stream::finish_secret() {
  SecureBytes out(state_->hash->output_length());
  state_->hash->final(out.data());
  return out;
}

Sha256Digest hmac_sha256(ByteSpan key, ByteSpan data) { return mac_pieces<32>("HMAC(SHA-256)", key, {data}); }
Sha256Digest hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> pieces) {
  return mac_pieces<32>("HMAC(SHA-256)", key, pieces);
}
Sha512Digest hmac_sha512(ByteSpan key, ByteSpan data) { return mac_pieces<64>("HMAC(SHA-512)", key, {data}); }

SecureBytes hkdf_sha256(ByteSpan key_material, ByteSpan salt, ByteSpan info, std::size_t length) {
  Botan::HKDF kdf(Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)").release());
  SecureBytes out(length);
  kdf.kdf(out.data(), out.size(), key_material.data(), key_material.size(), salt.data(), salt.size(), info.data(),
          info.size());
  return out;
}

bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept {
  return a.size() == b.size() && Botan::constant_time_compare(a.data(), b.data(), a.size());
}

}  // namespace tolvane::crypto
