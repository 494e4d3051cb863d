// The URL parser against Node's URL parser on one list of 100,000 URL texts
// (mixed forms, one in ten with an internationalised host): parse, serialise
// and host text here; `new URL`, `href` and `host` in a Node process started
// by the benchmark on the same list file after a warm-up. Reports
// `ratio_to_node`: the best pass here over Node's best pass, both wall time.
//
// The candidate query on 10,000 and 100,000 items (one to three stored
// addresses each, mixed match modes, 20 identifiers that match few items),
// against one url_parse of every stored address in the same run
// (`ratio_to_parse`).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "security/autofill_query.hpp"
#include "support/json/json_writer.hpp"
#include "support/url/url.hpp"
#include "tests/url/url_corpus.hpp"

namespace tolvane {
namespace {

const std::vector<std::string>& url_list() {
  static const std::vector<std::string> list = test::generated_url_corpus(100000, 0xB0A7);
  return list;
}

// Node's best seconds per pass over the list, or a negative number when Node
// cannot be run.
double node_seconds_per_pass() {
  static const double seconds = [] {
    const std::string path = "/tmp/tolvane-url-bench-list.txt";
    {
      std::ofstream file(path, std::ios::binary);
      for (const std::string& text : url_list()) {
        SecureString line;
        write_json(JsonValue(std::string_view(text)), line);
        file << line.view() << '\n';
      }
    }
    const std::string command =
        "/usr/bin/node " + std::string(TOLVANE_SOURCE_DIR) + "/bench/url_node.js " + path + " 7";
    FILE* pipe = ::popen(command.c_str(), "r");
    double best = -1;
    if (pipe != nullptr) {
      if (std::fscanf(pipe, "%lf", &best) != 1) best = -1;
      ::pclose(pipe);
    }
    std::remove(path.c_str());
    return best;
  }();
  return seconds;
}

void BM_ParseAgainstNode(benchmark::State& state) {
  const double node = node_seconds_per_pass();
  if (node <= 0) {
    state.SkipWithError("Node (/usr/bin/node) could not be run");
    return;
  }
  double best = std::numeric_limits<double>::max();
  std::size_t parsed = 0;
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    for (const std::string& text : url_list()) {
      if (auto url = url_parse(text)) {
        benchmark::DoNotOptimize(url->href().size() + url_host_text(*url).value_or("").size());
        ++parsed;
      }
    }
    const double seconds = bench::seconds_since(start);
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.counters["urls"] = static_cast<double>(url_list().size());
  state.counters["parsed_share"] =
      static_cast<double>(parsed) / (static_cast<double>(url_list().size()) * static_cast<double>(state.iterations()));
  state.counters["node_ms"] = node * 1e3;
  state.counters["ratio_to_node"] = best / node;
}

// A vault of `count` logins with one to three addresses each in mixed modes.
JsonArray vault_items(std::size_t count) {
  static const char* const kModes[] = {"exact-host", "host-and-subdomains", "base-domain", "advanced"};
  JsonArray items;
  items.reserve(count);
  std::uint32_t seed = 0x1234567u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (std::size_t i = 0; i < count; ++i) {
    JsonArray urls;
    const std::size_t addresses = 1 + next() % 3;
    for (std::size_t a = 0; a < addresses; ++a) {
      const std::string host = "login" + std::to_string(a) + ".site" + std::to_string(next() % count) + ".example";
      JsonObject entry;
      entry.set("url", JsonValue("https://" + host + "/signin?next=%2Fhome"));
      const char* mode = kModes[next() % 4];
      entry.set("matchMode", JsonValue(mode));
      if (std::string_view(mode) == "advanced") {
        entry.set("advancedMatchType", JsonValue("url-prefix"));
        entry.set("advancedPattern", JsonValue("https://" + host + "/signin"));
      }
      urls.push_back(JsonValue(std::move(entry)));
    }
    JsonObject item;
    item.set("id", JsonValue("item-" + std::to_string(i)));
    item.set("name", JsonValue("Site " + std::to_string(i)));
    item.set("username", JsonValue("user" + std::to_string(i)));
    item.set("password", JsonValue("correct horse battery " + std::to_string(i)));
    item.set("urls", JsonValue(std::move(urls)));
    items.push_back(JsonValue(std::move(item)));
  }
  return items;
}

void BM_QueryCandidates(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const JsonArray items = vault_items(count);
  std::vector<std::string> addresses;
  for (const JsonValue& item : items) {
    for (const JsonValue& entry : *item.find("urls")->as_array()) {
      addresses.emplace_back(entry.find("url")->as_string()->view());
    }
  }
  std::vector<std::string> identifier_texts;
  std::vector<security::ServiceIdentifier> identifiers;
  for (std::size_t i = 0; i < 20; ++i) {
    identifier_texts.push_back("https://login0.site" + std::to_string(i * 37 % count) + ".example/signin");
  }
  for (const std::string& text : identifier_texts) {
    identifiers.push_back({security::ServiceIdentifierKind::Url, text});
  }
  const JsonValue settings;
  bench::PairedTiming timing;
  std::size_t candidates = 0;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto answer =
              security::autofill_query(items, settings, identifiers, security::AutofillPurpose::Password, false);
          candidates = answer->find("candidates")->as_array()->size();
          benchmark::DoNotOptimize(answer);
        },
        [&] {
          for (const std::string& text : addresses) benchmark::DoNotOptimize(url_parse(text));
        });
  }
  timing.report(state, "parse", 0);
  state.counters.erase("MB/s");
  state.counters.erase("parse_MB/s");
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["addresses"] = static_cast<double>(addresses.size());
}

BENCHMARK(BM_ParseAgainstNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_QueryCandidates)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
