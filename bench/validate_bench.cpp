// Document validation on generated vaults of 10,000 and 100,000 items (logins
// with URLs, a one-time code, password history and a history snapshot; one in
// a hundred with a passkey), each pass paired with a deep copy of the same
// document. Reported: `ratio_to_copy`, the validation time over the copy's,
// and the document's compact text size handled per second by each (MB/s),
// which stays flat from 10,000 to 100,000 items when the cost grows linearly.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/document/validation.hpp"
#include "core/document/vault_passkey.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::core {
namespace {

// The result is unwrapped without a check, so pass only text known to be valid JSON, such as the
// literal in login_template.
JsonValue parse(std::string_view text) { return std::move(parse_json_value(text)).value(); }

// Writes the counter least significant byte first into a zero-filled buffer, then encodes it. For
// value 300 and 16 bytes the buffer starts 0x2C, 0x01 and the other 14 bytes stay zero. The text
// length therefore depends on `bytes` alone, and different counters give different texts as long
// as the value fits in the buffer.
std::string counter_base64url(std::size_t value, std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes, 0);
  // Both bounds matter: a shift by the full width of size_t or more is undefined, and a buffer
  // shorter than size_t must not be overrun.
  for (std::size_t i = 0; i < sizeof(value) && i < bytes; ++i) raw[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return base64url_encode(raw);
}

// Parsed once per generated document; generate clones the result and gives each clone its own id.
// The item inside the history snapshot keeps the id "x" in every clone.
JsonValue login_template() {
  return parse(
      R"({"id":"","name":"Site","type":"login","username":"user@example.com","password":"correct horse",)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z","favorite":false,)"
      R"("urls":[{"id":"u1","url":"https://login.site.example/","matchMode":"host-and-subdomains"},)"
      R"({"id":"u2","url":"https://www.site.example/","matchMode":"base-domain"}],)"
      R"("totp":{"secret":"JBSW Y3DP EHPK 3PXP","digits":6,"period":30,"algorithm":"SHA1"},)"
      R"("tags":["work","web"],"passwordHistory":[{"password":"old horse","changedAt":"2026-01-01T00:00:00.000Z"}],)"
      R"("history":[{"id":"h1","capturedAt":"2026-01-02T00:00:00.000Z","reason":"updated",)"
      R"("item":{"id":"x","name":"Site","createdAt":"2026-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2026-01-01T00:00:00.000Z","username":"user@example.com","password":"old horse"}}]})");
}

// Parses the login and creates the passkey once, then clones them for each item, so building
// 100,000 items costs no repeated parsing or key generation. Folders are left as
// default-constructed.
TolvaneVaultPlaintext generate(std::size_t count) {
  PasskeyCreationRequest request;
  request.rp_id = "site.example";
  request.username = "user@example.com";
  request.user_display_name = "User";
  request.user_handle = counter_base64url(1, 16);
  request.created_at = "2026-01-01T00:00:00.000Z";
  request.user_verified = true;
  const JsonValue passkey = JsonValue(write_vault_passkey(create_passkey_credential(request).value().passkey));

  TolvaneVaultPlaintext d;
  d.version = 1;
  d.id = SecureString(std::string_view("vault"));
  d.created_at = SecureString(std::string_view("2026-01-01T00:00:00.000Z"));
  d.updated_at = d.created_at.clone();
  d.settings = JsonObject{};
  const JsonValue base = login_template();
  d.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    JsonValue item = base.clone();
    item.as_object()->set("id", JsonValue(std::string_view("item-" + std::to_string(i))));
    // Items 0, 100, 200 and so on get a passkey: 100 of them in a document of 10,000 items.
    if (i % 100 == 0) {
      JsonValue p = passkey.clone();
      // Every clone carries the same key material, so both identifiers are overwritten from the
      // item index to keep them distinct across the vault.
      p.as_object()->set("id", JsonValue(std::string_view(counter_base64url(i, 16))));
      p.as_object()->set("credentialId", JsonValue(std::string_view(counter_base64url(i, 32))));
      item.as_object()->set("passkeys", json_array(std::move(p)));
    }
    d.items.push_back(std::move(item));
  }
  return d;
}

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so each size is built once and kept until the process ends. References handed
// out stay valid when another size is added, because std::map does not move its nodes. There is no
// lock, so call it from one thread.
const TolvaneVaultPlaintext& document(std::size_t count) {
  static std::map<std::size_t, TolvaneVaultPlaintext> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, generate(count)).first;
  return it->second;
}

// The reference work for the ratio, copied member by member. A member added to the document must
// be added here too, or the copy does less work and the ratio shifts.
TolvaneVaultPlaintext deep_copy(const TolvaneVaultPlaintext& d) {
  TolvaneVaultPlaintext copy;
  copy.version = d.version;
  copy.id = d.id.clone();
  copy.created_at = d.created_at.clone();
  copy.updated_at = d.updated_at.clone();
  copy.items = clone_array(d.items);
  copy.folders = clone_array(d.folders);
  copy.settings = d.settings.clone();
  return copy;
}

// Serialises the whole document just to learn its length, so call it outside the timed passes.
std::size_t text_size(const TolvaneVaultPlaintext& d) {
  SecureString text;
  write_vault_plaintext_json(d, text);
  return text.size();
}

void BM_Validate(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = document(static_cast<std::size_t>(state.range(0)));
  // Checked before timing, since a rejected document could end validation early and yield a
  // meaninglessly short time.
  if (!validate_vault_model(d).ok()) {
    state.SkipWithError("generated document does not validate");
    return;
  }
  bench::PairedTiming timing;
  // Declared outside the loop so that a finished copy outlives the timed lambda; a local copy
  // would be destroyed inside it and its release counted as copying.
  std::optional<TolvaneVaultPlaintext> copy;
  for (auto _ : state) {
    copy.reset();  // the copy is released (and wiped) outside the timed part
    timing.time(
        state, [&] { benchmark::DoNotOptimize(validate_vault_model(d).ok()); },
        [&] {
          copy.emplace(deep_copy(d));
          benchmark::DoNotOptimize(copy->items.data());
        });
  }
  timing.report(state, "copy", text_size(d));
}

// With manual time the library uses the duration set for each iteration, not its own measure of
// the loop body, which would also include releasing the previous copy.
BENCHMARK(BM_Validate)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tolvane::core

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
