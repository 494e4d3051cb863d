// One-time codes and the password generator.
//
// The raw one-time code (request text read, code computed, answer written) is
// set against a python3 process doing the same work in this run: json.loads,
// base32 decoding, hmac.digest with struct, json.dumps; and against that
// process's bare hmac + struct step alone. The item form is timed on a
// 10,000-item document, the item asked for being the last. Each generator type
// is set against random_fill of the bytes its draws take, in the same loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "authenticators/password_generator.hpp"
#include "authenticators/totp.hpp"
#include "bench/bench_support.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/random.hpp"
#include "support/random_source.hpp"

namespace tolvane {
namespace {

constexpr const char* kRawPayload =
    R"({"totp":{"id":"t1","label":"Example","secret":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP","algorithm":"SHA1","digits":6,"period":30},"atUnixSeconds":1700000000,"reveal":"userVisible"})";

struct PythonTimes {
  double request = 0;  // seconds per request's work
  double bare = 0;     // seconds per hmac.digest + struct
};

// Thread CPU seconds per call of python3 doing the same work, measured once.
const PythonTimes& python_times() {
  static const PythonTimes times = [] {
    const std::string script = std::string(R"(
import base64, hmac, json, struct, time
payload = ')") + kRawPayload + R"('
def request(text):
    p = json.loads(text)
    c = p["totp"]
    key = base64.b32decode(c["secret"])
    t = p["atUnixSeconds"]
    period = c.get("period", 30)
    mac = hmac.digest(key, struct.pack(">Q", t // period), "sha1")
    o = mac[-1] & 15
    v = (struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 10 ** c.get("digits", 6)
    return json.dumps({"code": str(v).zfill(6), "generatedAtUnixSeconds": t, "label": c.get("label"),
                       "period": period, "remainingSeconds": period - t % period, "totpId": c.get("id")},
                      sort_keys=True, separators=(",", ":"))
key = base64.b32decode("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")
def bare():
    mac = hmac.digest(key, struct.pack(">Q", 56666666), "sha1")
    o = mac[-1] & 15
    return (struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 1000000
def per_call(fn, arg=None):
    n = 200000
    best = 1e9
    for _ in range(5):
        start = time.thread_time()
        for _ in range(n):
            fn(arg) if arg is not None else fn()
        best = min(best, (time.thread_time() - start) / n)
    return best
print(per_call(request, payload), per_call(bare))
)";
    char path[] = "/tmp/tolvane-otp-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return PythonTimes{};
    std::FILE* file = fdopen(fd, "w");
    std::fputs(script.c_str(), file);
    std::fclose(file);
    PythonTimes t;
    if (std::FILE* pipe = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r")) {
      if (std::fscanf(pipe, "%lf %lf", &t.request, &t.bare) != 2) t = PythonTimes{};
      pclose(pipe);
    }
    std::remove(path);
    return t;
  }();
  return times;
}

// The request's work: the payload text read, the code computed, the answer written.
void raw_request(SecureString& answer) {
  Result<JsonValue, JsonReadError> payload = parse_json_value(kRawPayload);
  const Result<JsonValue, ApiError> code =
      authenticators::generate_totp_code(*payload->find("totp"), *payload->find("atUnixSeconds")->as_unsigned());
  answer.clear();
  write_json(code.value(), answer);
}

// Requests per timed batch: reading the thread's CPU clock is a system call
// here, so it is read once per batch, as the Python loop reads its clock.
constexpr int kBatch = 256;

void BM_TotpRawRequest(benchmark::State& state) {
  const PythonTimes& python = python_times();
  if (python.request <= 0) {
    state.SkipWithError("python3 did not report its times");
    return;
  }
  SecureString answer;
  std::vector<double> batches;
  for (auto _ : state) {
    const double start = bench::thread_cpu_seconds();
    for (int i = 0; i < kBatch; ++i) raw_request(answer);
    const double elapsed = bench::thread_cpu_seconds() - start;
    batches.push_back(elapsed);
    state.SetIterationTime(elapsed);
  }
  // As the Python side does: the best of five runs, here five consecutive
  // parts of the batches, so that a spell of a loaded machine counts alike.
  const std::size_t part = std::max<std::size_t>(batches.size() / 5, 1);
  double per_call = 1e9;
  for (std::size_t first = 0; first + part <= batches.size(); first += part) {
    double sum = 0;
    for (std::size_t i = first; i < first + part; ++i) sum += batches[i];
    per_call = std::min(per_call, sum / static_cast<double>(part * kBatch));
  }
  state.counters["us_per_request"] = per_call * 1e6;
  state.counters["python_us_per_request"] = python.request * 1e6;
  state.counters["python_bare_hmac_us"] = python.bare * 1e6;
  state.counters["ratio_to_python_request"] = per_call / python.request;
  state.counters["ratio_to_python_bare_hmac"] = per_call / python.bare;
}
BENCHMARK(BM_TotpRawRequest)->UseManualTime()->MinTime(1.0);

JsonArray ten_thousand_items() {
  JsonArray items;
  items.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    JsonObject item;
    const std::string n = std::to_string(i);
    item.set("id", std::string_view("item-" + n));
    item.set("name", std::string_view("Login " + n));
    item.set("username", std::string_view("user" + n + "@example.com"));
    item.set("password", std::string_view("correct horse battery staple " + n));
    JsonObject totp;
    totp.set("id", "t");
    totp.set("secret", "JBSWY3DPEHPK3PXP");
    JsonArray totps;
    totps.push_back(JsonValue(std::move(totp)));
    item.set("totps", JsonValue(std::move(totps)));
    items.push_back(JsonValue(std::move(item)));
  }
  return items;
}

void BM_TotpItemOf10000(benchmark::State& state) {
  const JsonArray items = ten_thousand_items();
  double total = 0;
  for (auto _ : state) {
    const double start = bench::thread_cpu_seconds();
    const auto code = authenticators::generate_item_totp(items, "item-9999", std::nullopt, 1700000000);
    benchmark::DoNotOptimize(code.ok());
    const double elapsed = bench::thread_cpu_seconds() - start;
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["us_per_request"] = total / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_TotpItemOf10000)->UseManualTime()->MinTime(1.0);

// generate_password against random_fill of the bytes its draws take.
void generator_against_fill(benchmark::State& state, authenticators::GeneratorOptions options, std::size_t draw_bytes) {
  bench::PairedTiming timing;
  std::vector<std::uint8_t> bytes(draw_bytes);
  constexpr int kCalls = 16;  // per timed part, so the clock reads weigh little
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            const auto result = authenticators::generate_password(options, system_random_source());
            benchmark::DoNotOptimize(result.ok());
          }
        },
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(random_fill(bytes));
            benchmark::ClobberMemory();
          }
        });
  }
  timing.report(state, "random_fill", draw_bytes * kCalls);
}

authenticators::GeneratorOptions generator_options(authenticators::GeneratorType type, std::uint64_t count) {
  authenticators::GeneratorOptions options;
  options.generatorType = type;
  options.length = count;
  options.dicewareWords = count;
  options.lowercase = options.uppercase = options.numbers = options.symbols = true;
  return options;
}

// Four bytes are drawn per character or word.
BENCHMARK_CAPTURE(generator_against_fill, random_128, generator_options(authenticators::GeneratorType::random, 128),
                  128 * 4)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(generator_against_fill, pin_64, generator_options(authenticators::GeneratorType::pin, 64), 64 * 4)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(generator_against_fill, words_12, generator_options(authenticators::GeneratorType::diceware, 12),
                  12 * 4)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
