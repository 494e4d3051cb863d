// Document validation on generated vaults of 10,000 and 100,000 items (logins
// with URLs, a one-time code, password history and a history snapshot; one in
// a hundred with a passkey), each pass paired with a deep copy of the same
// document. Reported: `ratio_to_copy`, the validation time over the copy's,
// and the document's compact text size handled per second by each (MB/s),
// which stays flat from 10,000 to 100,000 items when the cost grows linearly.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/generated_vault.hpp"
#include "core/document/document_copy.hpp"
#include "core/document/validation.hpp"
#include "core/document/vault_plaintext.hpp"

namespace tolvane::core {
namespace {

const TolvaneVaultPlaintext& document(std::size_t count) { return bench::generated_vault(count); }

std::size_t text_size(const TolvaneVaultPlaintext& d) {
  SecureString text;
  write_vault_plaintext_json(d, text);
  return text.size();
}

void BM_Validate(benchmark::State& state) {
  const TolvaneVaultPlaintext& d = document(static_cast<std::size_t>(state.range(0)));
  if (!validate_vault_model(d).ok()) {
    state.SkipWithError("generated document does not validate");
    return;
  }
  bench::PairedTiming timing;
  std::optional<TolvaneVaultPlaintext> copy;
  for (auto _ : state) {
    copy.reset();  // the copy is released (and wiped) outside the timed part
    timing.time(
        state, [&] { benchmark::DoNotOptimize(validate_vault_model(d).ok()); },
        [&] {
          copy.emplace(clone_vault_document(d));
          benchmark::DoNotOptimize(copy->items.data());
        });
  }
  timing.report(state, "copy", text_size(d));
}

BENCHMARK(BM_Validate)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tolvane::core

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
