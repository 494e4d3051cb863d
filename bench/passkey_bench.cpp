// The passkey provider's two hot paths.
//
// providerAssert through the exported function (request read, session found,
// item walked to the last one, which holds the passkey, key read, assertion
// signed and written) against the crypto module's RFC 6979 signature of the
// same 69 bytes with a key prepared beforehand, plus the SHA-256 of the
// relying party ID: the request, the walk and the key's set-up must stay small
// beside the signature itself. At 100 items the ratio is to stay within 2.
//
// providerQuery's service on a generated 100,000-item vault (one item in a
// hundred with a passkey, ten of them for the relying party asked for)
// against one pass over the items looking up `deletedAt`, `id`, `name` and
// `passkeys`: within 1.5. The index and the query through the exported
// function are set against the same pass.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_copy.hpp"
#include "items/passkeys/passkey_provider.hpp"
#include "platform/session_table.hpp"
#include "platform/tolvane_platform.h"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "tests/platform/test_vault.hpp"

namespace tolvane {
namespace {

constexpr std::string_view kRpId = "site.example";

// The generated vault with the relying party of every passkey but the first
// `kept` moved elsewhere.
core::TolvaneVaultPlaintext vault_with_query_passkeys(std::size_t count, std::size_t kept) {
  core::TolvaneVaultPlaintext d = core::clone_vault_document(bench::generated_vault(count));
  std::size_t seen = 0;
  for (JsonValue& item : d.items) {
    JsonValue* passkeys = item.as_object()->find("passkeys");
    if (!passkeys) continue;
    if (seen++ < kept) continue;
    passkeys->as_array()->front().as_object()->set("rpId", JsonValue(std::string_view("other.example")));
  }
  return d;
}

// The generated vault with one passkey only, on its last item.
core::TolvaneVaultPlaintext vault_with_last_passkey(std::size_t count) {
  const core::TolvaneVaultPlaintext& generated = bench::generated_vault(count < 100 ? 100 : count);
  core::TolvaneVaultPlaintext d = core::clone_vault_document(generated);
  JsonValue passkeys = d.items.front().as_object()->find("passkeys")->clone();
  passkeys.as_array()->front().as_object()->set("id", JsonValue(std::string_view("pk-last")));
  d.items.resize(count);
  for (JsonValue& item : d.items) item.as_object()->erase("passkeys");
  d.items.back().as_object()->set("passkeys", std::move(passkeys));
  return d;
}

std::string open_bench_session(core::TolvaneVaultPlaintext document) {
  auto handle = platform::open_session(
      platform::VaultSession(platform::request_test::make_unlocked("bench"), std::move(document), 0, std::nullopt),
      system_random_source());
  return std::string(handle.value().view());
}

std::size_t send(const std::string& request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  const std::size_t size = std::strlen(reply);
  tolvane_native_string_free(reply);
  return size;
}

std::string envelope(std::string_view operation, const std::string& payload) {
  return R"({"protocolVersion":1,"requestId":"bench","operation":")" + std::string(operation) + R"(","payload":)" +
         payload + "}";
}

void BM_ProviderAssertThroughExport(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  platform::lock_session_table().close_all();
  const std::string handle = open_bench_session(vault_with_last_passkey(count));
  const std::vector<std::uint8_t> client_data_hash(32, 0x5A);
  const std::string request =
      envelope("passkey.providerAssert",
               R"({"sessionHandle":")" + handle + R"(","itemId":"item-)" + std::to_string(count - 1) +
                   R"(","passkeyId":"pk-last","rpId":")" + std::string(kRpId) + R"(","clientDataHash":")" +
                   base64url_encode(client_data_hash) + R"(","authorization":"systemCredentialProviderForeground"})");
  if (send(request) < 200) state.SkipWithError("the assertion failed");

  auto key = crypto::generate_p256_private_key(system_random_source());
  const auto signer = crypto::P256SigningKey::create(*key);
  std::vector<std::uint8_t> message(69, 0x11);
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(send(request)); },
        [&] {
          const auto rp_hash = crypto::sha256(as_bytes(kRpId));
          message[0] = rp_hash[0];
          benchmark::DoNotOptimize(signer->sign(message));
        });
  }
  timing.report(state, "prepared_signature", message.size());
  platform::lock_session_table().close_all();
}
BENCHMARK(BM_ProviderAssertThroughExport)->Arg(100)->Arg(10'000)->Arg(100'000)->UseManualTime();

// One pass looking up the four members the query reads of every item.
std::size_t member_pass(const core::TolvaneVaultPlaintext& d) {
  std::size_t found = 0;
  for (const JsonValue& item : d.items) {
    found += item.find("deletedAt") != nullptr;
    found += item.find("id") != nullptr;
    found += item.find("name") != nullptr;
    found += item.find("passkeys") != nullptr;
  }
  return found;
}

constexpr std::size_t kQueryVaultItems = 100'000;
constexpr std::size_t kPasskeysForRp = 10;

enum class QueryForm : std::uint8_t { query_service, index_service, query_export };

void BM_ProviderQuery(benchmark::State& state) {
  const auto form = static_cast<QueryForm>(state.range(0));
  static const core::TolvaneVaultPlaintext vault = vault_with_query_passkeys(kQueryVaultItems, kPasskeysForRp);
  platform::lock_session_table().close_all();
  const std::string handle = open_bench_session(core::clone_vault_document(vault));
  const std::string request = envelope("passkey.providerQuery",
                                       R"({"sessionHandle":")" + handle + R"(","rpId":")" + std::string(kRpId) + "\"}");
  const auto query = items::handle_passkey_provider_query(vault, kRpId, {});
  if (!query || query->size() != kPasskeysForRp) state.SkipWithError("the query found the wrong passkeys");

  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          switch (form) {
            case QueryForm::query_service:
              benchmark::DoNotOptimize(items::handle_passkey_provider_query(vault, kRpId, {}));
              break;
            case QueryForm::index_service: benchmark::DoNotOptimize(items::handle_passkey_provider_index(vault)); break;
            case QueryForm::query_export: benchmark::DoNotOptimize(send(request)); break;
          }
        },
        [&] { benchmark::DoNotOptimize(member_pass(vault)); });
  }
  timing.report(state, "member_pass", vault.items.size());
  platform::lock_session_table().close_all();
}
BENCHMARK(BM_ProviderQuery)
    ->ArgName("form")
    ->Arg(static_cast<int>(QueryForm::query_service))
    ->Arg(static_cast<int>(QueryForm::index_service))
    ->Arg(static_cast<int>(QueryForm::query_export))
    ->UseManualTime();

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
