// The password-health analysis on generated vaults of 10,000 and 100,000
// items: logins with one to three URLs (a share of them on domains of the
// embedded data set), one-time codes, password histories, tags, folders,
// some exact duplicates and some shared passwords. Each pass is paired with
// one pass over the same items that writes each with the sorted compact
// writer and hashes the text with SHA-256, about one fingerprint's cost.
// Reported: `ratio_to_write_and_hash`, and the items' text size handled per
// second by each, which stays flat from 10,000 to 100,000 items when the
// cost grows linearly.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/bench_support.hpp"
#include "core/document/vault_plaintext.hpp"
#include "security/health_analysis.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::security {
namespace {

// Real names of the data set, so that look-ups hit as well as miss.
constexpr const char* kListedHosts[] = {"www.adobe.com", "linkedin.com",    "accounts.nintendo.com", "github.com",
                                        "cfire.mail.ru", "login.my.gov.au", "www.dropbox.com"};

std::string item_text(std::size_t i) {
  const std::string n = std::to_string(i);
  // One item in 50 repeats its neighbour exactly; one in 20 shares a password.
  const std::size_t twin = i % 50 == 1 ? i - 1 : i;
  const std::string site = i % 4 == 0 ? std::string(kListedHosts[i % 7]) : "site" + std::to_string(twin) + ".example";
  std::string urls = R"({"url":"https://)" + site + R"(/login","matchMode":"host-and-subdomains"})";
  if (i % 3 >= 1)
    urls += R"(,{"url":"http://www.site)" + std::to_string(twin) + R"(.example/","matchMode":"base-domain"})";
  if (i % 3 == 2) urls += R"(,{"url":"https://app.site)" + std::to_string(twin) + R"(.co.uk/"})";
  const std::string password = i % 20 == 3 ? "Shared-Password-1" : "Pw-" + std::to_string(twin * 7919) + "-x!Q";
  std::string item = R"({"id":"item-)" + n + R"(","name":"Site )" + std::to_string(twin) +
                     R"(","type":"login","username":"user)" + std::to_string(twin % 300) + R"(@example.com",)" +
                     R"("password":")" + password + R"(","urls":[)" + urls + "],";
  item += R"("createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-0)" + std::to_string(1 + i % 9) +
          R"(-02T00:00:00.000Z","folderId":"folder-)" + std::to_string(i % 10) + R"(",)";
  if (i % 2 == 0) item += R"("totps":[{"id":"t","secret":"JBSWY3DPEHPK3PXP","digits":6,"period":30}],)";
  item += R"("tags":["work","team-)" + std::to_string(i % 5) + R"("],)";
  item +=
      R"("passwordHistory":[{"password":"Old-)" + std::to_string(i) + R"(","changedAt":"2025-01-01T00:00:00.000Z"}]})";
  return item;
}

core::TolvaneVaultPlaintext generate(std::size_t count) {
  core::TolvaneVaultPlaintext d;
  d.version = 1;
  d.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) d.items.push_back(std::move(parse_json_value(item_text(i))).value());
  for (int f = 0; f < 10; ++f) {
    d.folders.push_back(
        std::move(parse_json_value(R"({"id":"folder-)" + std::to_string(f) + R"(","name":"F"})")).value());
  }
  return d;
}

const core::TolvaneVaultPlaintext& document(std::size_t count) {
  static std::map<std::size_t, core::TolvaneVaultPlaintext> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, generate(count)).first;
  return it->second;
}

void BM_AnalyzeSecurity(benchmark::State& state) {
  const core::TolvaneVaultPlaintext& d = document(static_cast<std::size_t>(state.range(0)));
  const SecurityAnalyzeOptions options{{}, 1767225600000, {}, {}};
  (void)load_security_intelligence();  // the one-time parse stays out of the
                                       // timing
  std::size_t bytes = 0;
  for (const JsonValue& item : d.items) bytes += to_json_text(item).size();
  bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto report = analyze_security(d, options, UtcDateTime{0});
          benchmark::DoNotOptimize(report.ok());
        },
        [&] {
          SecureString text;
          for (const JsonValue& item : d.items) {
            text.clear();
            write_json(item, text);
            benchmark::DoNotOptimize(crypto::sha256(as_bytes(text.view())));
          }
        });
  }
  timing.report(state, "write_and_hash", bytes);
}

BENCHMARK(BM_AnalyzeSecurity)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tolvane::security

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
