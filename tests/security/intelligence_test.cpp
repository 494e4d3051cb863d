/*
 * Checks the breach, one-time-password and passkey data: that the embedded text equals its source
 * file and keeps a strict shape, that look-ups go by exact name, and that parsing happens once.
 * The shape is read through a record visitor, which sees the top-level members in file order.
 * Parsing itself is more lenient than the shape test, so a malformed refresh is caught here rather
 * than by the parser. The last tests cover the holder that parses on first use, keeps a failure
 * and serves several threads.
 */
#include "security/intelligence.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "security_test_support.hpp"

namespace tolvane::security {
namespace {

std::string file_bytes(const std::string& path) {
  // Binary mode prevents line-end translation on platforms that do it, which would make the
  // comparison with the embedded bytes fail.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string_view embedded_text() { return as_text(embedded_security_intelligence_text()); }

// Editing the JSON file without updating the embedded bytes, or the other way round, fails here.
TEST(SecurityIntelligence, EmbeddedBytesAreTheUnchangedCopy) {
  const std::string copy = file_bytes(TOLVANE_SOURCE_DIR "/security/data/security-intelligence.json");
  EXPECT_EQ(embedded_text(), copy);
}

// Any refresh of the data set must keep this shape.
class DataSetShape final : public JsonRecordVisitor {
 public:
  // Names and values run in parallel: on_member asks for each value to be read, so values[i]
  // belongs to names[i]. Skipping a member would shift every index used in the test below.
  std::vector<std::string> names;
  std::vector<JsonValue> values;
  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    EXPECT_EQ(form, JsonRecordForm::Object);
    return ok_value;
  }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    names.emplace_back(name);
    return JsonMemberAction::Read;
  }
  Status<JsonReadError> on_value(JsonValue value) override {
    values.push_back(std::move(value));
    return ok_value;
  }
  Status<JsonReadError> on_end() override { return ok_value; }
};

// Upper case, a dot at either end and non-ASCII letters are refused, so an international name has
// to be in its xn-- form. Look-ups go by exact text, and an entry spelled otherwise could not be
// found under the normal form of a host.
bool is_domain_name(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.front() == '.') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

void expect_sorted_unique_names(const std::vector<std::string_view>& names, const char* list) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(is_domain_name(names[i])) << list << ": " << names[i];
    // Strictly smaller than the name before it rules out both a wrong order and a repeat: two
    // equal neighbours fail as well.
    if (i > 0) {
      EXPECT_LT(names[i - 1], names[i]) << list << ": sorted and unique";
    }
  }
}

TEST(SecurityIntelligence, DataSetShape) {
  DataSetShape shape;
  ASSERT_TRUE(read_json_record(embedded_text(), shape).ok());
  // Fatal on purpose, because the values are picked by position from here on.
  ASSERT_EQ(shape.names,
            (std::vector<std::string>{"generatedAt", "sources", "breachedDomains", "totpDomains", "passkeyDomains"}));
  const SecureString* generated = shape.values[0].as_string();
  ASSERT_NE(generated, nullptr);
  EXPECT_TRUE(
      std::regex_match(std::string(generated->view()), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  const JsonObject* sources = shape.values[1].as_object();
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(sources->size(), 3u);
  for (const char* name : {"breaches", "totp", "passkeys"}) {
    EXPECT_TRUE(sources->find(name) != nullptr && sources->find(name)->is_string()) << name;
  }

  const JsonObject* breached = shape.values[2].as_object();
  ASSERT_NE(breached, nullptr);
  // These views point into the strings held by shape.values, so they are valid only as long as
  // shape lives.
  std::vector<std::string_view> breached_names;
  const std::regex date(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))");
  for (const auto& [name, record] : *breached) {
    breached_names.push_back(name.view());
    const JsonObject* fields = record.as_object();
    // Exactly three members, together with the three finds below, means that no unknown field can
    // slip in.
    ASSERT_TRUE(fields != nullptr && fields->size() == 3) << name.view();
    const JsonValue* day = fields->find("latestBreachDate");
    const JsonValue* title = fields->find("latestBreachName");
    const JsonValue* count = fields->find("breachCount");
    ASSERT_TRUE(day && day->is_string() && title && title->is_string() && count && count->is_unsigned()) << name.view();
    EXPECT_TRUE(std::regex_match(std::string(day->as_string()->view()), date)) << name.view();
    EXPECT_GE(*count->as_unsigned(), 1u) << name.view();
  }
  // The parsed object keeps no member order, so the order inside the
  // records is checked on the text: one record in the documented order per
  // member of breachedDomains.
  const std::regex ordered_record(
      R"re(\{\s*"latestBreachDate"\s*:\s*"[^"]*"\s*,\s*"latestBreachName"\s*:\s*"(?:[^"\\]|\\.)*"\s*,\s*"breachCount"\s*:\s*\d+\s*\})re");
  const std::string text(embedded_text());
  // A record whose fields stand in another order does not match the pattern, so the number of
  // matches falls below the number of parsed records.
  EXPECT_EQ(static_cast<std::size_t>(
                std::distance(std::sregex_iterator(text.begin(), text.end(), ordered_record), std::sregex_iterator())),
            breached->size());
  expect_sorted_unique_names(breached_names, "breachedDomains");

  // Positions 3 and 4 are totpDomains and passkeyDomains, as fixed by the name check above;
  // shape.names supplies the label for failures.
  for (std::size_t list = 3; list < 5; ++list) {
    const JsonArray* names = shape.values[list].as_array();
    ASSERT_NE(names, nullptr);
    std::vector<std::string_view> texts;
    for (const JsonValue& name : *names) {
      ASSERT_TRUE(name.is_string());
      texts.push_back(name.as_string()->view());
    }
    expect_sorted_unique_names(texts, shape.names[list].c_str());
  }
}

// The look-up does not normalise: a trailing dot or a capital letter misses, so callers must pass
// a host already in its stored form. The expected values are real entries and need updating when a
// refresh changes them.
TEST(SecurityIntelligence, LooksUpByExactName) {
  const SecurityIntelligence& data = load_security_intelligence();
  const auto adobe = data.find_breach("adobe.com");
  ASSERT_TRUE(adobe.has_value());
  EXPECT_EQ(adobe->latest_breach_name, "Adobe");
  EXPECT_EQ(adobe->latest_breach_date, "2013-10-04");
  EXPECT_EQ(adobe->breach_count, 1u);
  EXPECT_FALSE(data.find_breach("adobe.com.").has_value());
  EXPECT_FALSE(data.find_breach("Adobe.com").has_value());
  EXPECT_TRUE(data.offers_totp("gov.uk"));
  EXPECT_TRUE(data.accepts_passkeys("nhs.uk"));
  EXPECT_FALSE(data.offers_totp("nhs.uk"));
  ASSERT_NE(data.generated_at(), nullptr);
  EXPECT_EQ(data.generated_at()->view(), "2026-12-12T10:41:10.256Z");
}

// Only broken syntax makes parsing fail. A member of the wrong type is read as missing: texts
// become empty, counts 0 (also for -2), and generatedAt a null pointer. Array members that are not
// texts are skipped without losing those after them.
TEST(SecurityIntelligence, LenientMembers) {
  auto parsed = SecurityIntelligence::parse(R"({"generatedAt":7,"breachedDomains":{"a.example":[1],
      "b.example":{"latestBreachDate":3,"latestBreachName":"B","breachCount":-2}},
      "totpDomains":["t.example",5,null,"u.example"],"passkeyDomains":{"p.example":1}})");
  ASSERT_TRUE(parsed.ok());
  const SecurityIntelligence& data = *parsed.value();
  EXPECT_EQ(data.generated_at(), nullptr);
  const auto a = data.find_breach("a.example");
  ASSERT_TRUE(a.has_value()) << "a member that is not an object still counts as a record";
  EXPECT_EQ(a->latest_breach_date, "");
  EXPECT_EQ(a->breach_count, 0u);
  const auto b = data.find_breach("b.example");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->latest_breach_date, "");
  EXPECT_EQ(b->latest_breach_name, "B");
  EXPECT_EQ(b->breach_count, 0u);
  EXPECT_TRUE(data.offers_totp("t.example"));
  EXPECT_TRUE(data.offers_totp("u.example"));
  EXPECT_FALSE(data.accepts_passkeys("p.example")) << "a list that is not an array is empty";
  // lists() must agree with the three separate look-ups combined, for names that are present and
  // for ones that are not.
  for (const char* name : {"a.example", "b.example", "t.example", "u.example", "p.example", "5", ""}) {
    EXPECT_EQ(data.lists(name), data.find_breach(name) || data.offers_totp(name) || data.accepts_passkeys(name))
        << name;
  }

  auto not_object = SecurityIntelligence::parse(R"({"breachedDomains":["a.example"]})");
  ASSERT_TRUE(not_object.ok());
  EXPECT_FALSE(not_object.value()->find_breach("a.example").has_value());
  EXPECT_FALSE(SecurityIntelligence::parse(R"({"generatedAt":)").ok());
}

TEST(SecurityIntelligence, AFailedParseIsKeptAndNeverRetried) {
  // The text breaks off after the colon. Each of the three calls must throw the same fault, yet
  // the count stays at 1, which shows that the first failure was stored.
  SecurityIntelligenceOnce broken(R"({"generatedAt":)");
  for (int call = 0; call < 3; ++call) {
    try {
      (void)broken.get();
      ADD_FAILURE() << "a text that does not parse gave a data set";
    } catch (const SecurityIntelligenceFault& fault) {
      EXPECT_STREQ(fault.what(), "canonical security intelligence JSON: syntax");
    }
  }
  EXPECT_EQ(broken.parse_count(), 1u);

  SecurityIntelligenceOnce good(R"({"totpDomains":["a.example"]})");
  EXPECT_EQ(good.parse_count(), 0u) << "nothing is parsed before the first use";
  EXPECT_TRUE(good.get().offers_totp("a.example"));
  // Equal addresses prove that both calls return the one stored data set, not a new copy.
  EXPECT_EQ(&good.get(), &good.get());
  EXPECT_EQ(good.parse_count(), 1u);
}

// First use from several threads at once: one parse, one value for all.
TEST(SecurityIntelligenceConcurrency, FirstUseParsesOnce) {
  constexpr int kThreads = 8;
  SecurityIntelligenceOnce fresh(embedded_text());
  // Sized before the threads start and written by each thread at its own index only, so no lock is
  // needed. The main thread reads it after the joins.
  std::vector<const SecurityIntelligence*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Spins until all eight threads have arrived, so that their first calls overlap as far as
      // possible. Even threads use the new holder, odd ones the process-wide one.
      while (ready.load() < kThreads) {
      }
      seen[static_cast<std::size_t>(i)] = i % 2 == 0 ? &fresh.get() : &load_security_intelligence();
    });
  }
  for (std::thread& t : threads) t.join();
  // Slots 0 and 1 are the references for even and odd threads: seen[5], for instance, is compared
  // with seen[1].
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_EQ(fresh.parse_count(), 1u);
  // Holds whether or not an earlier test in the same process has already loaded the shared data
  // set.
  EXPECT_EQ(security_intelligence_parse_count(), 1u);
  EXPECT_EQ(&load_security_intelligence(), seen[1]);
  EXPECT_EQ(security_intelligence_parse_count(), 1u);
}

}  // namespace
}  // namespace tolvane::security
