// JSON layer throughput on a 20 MB document of 20,000 objects with ten string
// members each. Every benchmark times the project's code and Boost.JSON's own
// parse/serialize of the same text in the same loop, and reports MB/s of both
// and the ratio (ours / Boost time: lower is better, 1.5 is the target for reading).

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <random>
#include <string>

#include "bench/bench_support.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_writer.hpp"

namespace {

const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    const auto word = [&](std::size_t length) {
      std::string w;
      for (std::size_t i = 0; i < length; ++i) {
        const auto r = rng() % 64;
        if (r == 0) {
          w += "\\n";
        } else if (r == 1) {
          w += "\xC3\xA9";
        } else if (r == 2) {
          w += "\\u00e9";
        } else {
          w += static_cast<char>('a' + rng() % 26);
        }
      }
      return w;
    };
    static constexpr const char* kNames[] = {"id",       "title", "username",  "password",  "notes",
                                             "category", "url",   "createdAt", "updatedAt", "folderId"};
    std::string out = "{\"items\":[";
    for (int i = 0; i < 20000; ++i) {
      out += i ? ",{" : "{";
      for (int m = 0; m < 10; ++m) {
        out += m ? ",\"" : "\"";
        out += kNames[m];
        out += "\":\"" + word(60 + rng() % 60) + "\"";
      }
      out += "}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

// Boost's own parse of the same text: the baseline of both readers.
void boost_parse(const std::string& text) {
  boost::json::value reference = boost::json::parse(text);
  benchmark::DoNotOptimize(reference);
}

// One of the project's readers against Boost's own parse of the same text.
template <class Parse>
void read_against_boost(benchmark::State& state, Parse parse) {
  const std::string& text = document();
  tolvane::bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          auto parsed = parse(text);
          if (!parsed.ok()) state.SkipWithError("parse failed");
          benchmark::DoNotOptimize(parsed);
        },
        [&] { boost_parse(text); });
  }
  timing.report(state, "boost", text.size());
}

void BM_ReadValue(benchmark::State& state) {
  read_against_boost(state, [](const std::string& text) { return tolvane::parse_json_value(text); });
}

void BM_ReadTree(benchmark::State& state) {
  read_against_boost(state, [](const std::string& text) { return tolvane::parse_json_tree(text); });
}

void BM_WriteSorted(benchmark::State& state) {
  const std::string& text = document();
  const boost::json::value reference = boost::json::parse(text);
  auto value = tolvane::parse_json_value(text);
  if (!value.ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  tolvane::bench::PairedTiming timing;
  std::size_t bytes = 0;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          tolvane::SecureString out = tolvane::to_json_text(*value);
          bytes = out.size();
          benchmark::DoNotOptimize(out);
        },
        [&] {
          std::string reference_text = boost::json::serialize(reference);
          benchmark::DoNotOptimize(reference_text);
        });
  }
  timing.report(state, "boost", bytes);
}

BENCHMARK(BM_ReadValue)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteSorted)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
