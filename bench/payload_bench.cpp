// Payload decoding of the largest records, as a ratio to the JSON reader alone
// on the same text.
//
//   ItemUpdate1MB     an item.update payload whose item is about 1 MB of JSON
//   ImportApply60MB   an import.apply payload with a 60 MiB base64 source
//
// Each iteration times parse_json_value(text) alone and then parse followed by
// decode_operation_payload; `ratio_to_reader` is (parse + decode) / parse summed
// over the run, so 1.0 means decoding costs nothing beside reading. The
// `Copying` variants decode through the const-reference overload, which
// decodes a deep copy, to show what consuming the payload saves.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_support.hpp"
#include "support/json/json_reader.hpp"
#include "tests/platform/payload_decoder.hpp"

namespace tolvane::platform {
namespace {

// A login item of about `bytes` bytes: many custom fields and a long note.
std::string item_update_text(std::size_t bytes) {
  std::string item = R"({"type":"login","title":"Benchmark item","login":{"username":"user@example.com",)"
                     R"("password":"correct horse battery staple","urls":["https://example.com/login"]},"fields":[)";
  for (std::size_t i = 0; item.size() < bytes / 2; ++i) {
    if (i != 0) item += ',';
    item += R"({"id":"field-)" + std::to_string(i) + R"(","label":"Custom field )" + std::to_string(i) +
            R"(","value":"some value text that a user typed in, )" + std::to_string(i * 7919) +
            R"(","hidden":false,"order":)" + std::to_string(i) + "}";
  }
  item += R"(],"notes":")";
  while (item.size() < bytes) item += "A note line with words and punctuation, 0123456789. ";
  item += R"("})";
  return R"({"sessionHandle":"Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6","itemId":"item-1","item":)" + item + "}";
}

std::string import_apply_text(std::size_t source_bytes) {
  std::string text =
      R"({"sessionHandle":"Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6","format":"keepass-kdbx",)"
      R"("password":"master password","keepFolderStructure":true,"reveal":"userVisible","sourceBase64":")";
  bench::append_base64_noise(text, source_bytes, 0x9E3779B9u);
  text += R"("})";
  return text;
}

JsonValue parse_or_die(const std::string& text) {
  auto parsed = parse_json_value(text);
  if (!parsed.ok()) std::abort();
  return std::move(parsed).value();
}

template <bool kConsume>
void run(benchmark::State& state, std::string_view operation, const std::string& text) {
  bench::PairedTiming timing;
  for (auto _ : state) {
    // Both timings stop before their values are released (releasing wipes
    // every string).
    JsonValue alone;
    Result<PayloadRecord, ApiError> decoded = PayloadRecord{};
    timing.time(
        state,
        [&] {
          JsonValue value = parse_or_die(text);
          decoded = kConsume ? decode_operation_payload(operation, std::move(value))
                             : decode_operation_payload(operation, static_cast<const JsonValue&>(value));
          if (!decoded.ok()) std::abort();
          benchmark::DoNotOptimize(decoded);
        },
        [&] {
          alone = parse_or_die(text);
          benchmark::DoNotOptimize(alone);
        });
  }
  timing.report(state, "reader", text.size());
}

const std::string& item_text() {
  static const std::string text = item_update_text(std::size_t{1} << 20);
  return text;
}
const std::string& import_text() {
  static const std::string text = import_apply_text(std::size_t{60} << 20);
  return text;
}

void BM_ItemUpdate1MB(benchmark::State& state) { run<true>(state, "item.update", item_text()); }
void BM_ItemUpdate1MBCopying(benchmark::State& state) { run<false>(state, "item.update", item_text()); }
void BM_ImportApply60MB(benchmark::State& state) { run<true>(state, "import.apply", import_text()); }
void BM_ImportApply60MBCopying(benchmark::State& state) { run<false>(state, "import.apply", import_text()); }

BENCHMARK(BM_ItemUpdate1MB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemUpdate1MBCopying)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportApply60MB)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportApply60MBCopying)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane::platform

BENCHMARK_MAIN();
