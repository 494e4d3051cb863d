// The URL code shares process-wide state: the IDNA object made on first use
// and libpsl's built-in list. Threads that start parsing at once all get the
// answers one thread gets alone.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/url/public_suffix.hpp"
#include "support/url/url.hpp"
#include "url/url_corpus.hpp"

namespace tolvane {
namespace {

std::vector<std::string> readings(const std::vector<std::string>& corpus) {
  std::vector<std::string> out;
  out.reserve(corpus.size());
  for (const std::string& text : corpus) {
    const auto url = url_parse(text);
    const auto host = url ? url->host() : std::nullopt;
    const auto domain = host ? registrable_domain(*host) : std::nullopt;
    out.push_back(url ? std::string(url->href()) + " " + (domain ? std::string(domain->view()) : "-") : "failure");
  }
  return out;
}

TEST(UrlConcurrency, ThreadsStartingTogetherGetTheSameAnswers) {
  const std::vector<std::string> corpus = test::generated_url_corpus(2000, 0xC0FFEE);
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&corpus, &result] { result = readings(corpus); });
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> alone = readings(corpus);
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace tolvane
