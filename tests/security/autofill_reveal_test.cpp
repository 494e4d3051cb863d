// The credential reveal: its checks in their order, both answer shapes, and
// a released password that leaves no copy behind in freed memory.

#include "security/autofill_reveal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/released_memory.hpp"
#include "security/autofill_test_support.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

using test::domain;
using test::json;
using test::to_text;

// Stands in for the item code generator: a fixed code, or the refusal that
// the generator gives for an item it does not find.
Result<JsonValue, ApiError> fake_code(std::span<const JsonValue> items, std::string_view item_id) {
  // Items whose id is missing or not text are skipped rather than treated as an error.
  for (const JsonValue& item : items) {
    const JsonValue* id = item.find("id");
    const JsonValue* deleted = item.find("deletedAt");
    // A `deletedAt` that is present rules the item out here even when it is null, which is
    // stricter than the reveal itself. That is how "kept" can release its password and yet be
    // refused a one-time code, showing that the refusal came from the generator.
    if (id != nullptr && id->as_string() != nullptr && id->as_string()->view() == item_id && deleted == nullptr) {
      // The itemId "x" belongs to no item, so an answer that names the requested item must have
      // taken the id from the request and not from the generator. `period` has no counterpart in
      // the expected answer, and remainingSeconds comes back as validForSeconds.
      return json(R"({"code":"123456","period":30,"remainingSeconds":17,"itemId":"x"})");
    }
  }
  return fail(api_errors::item_not_found);
}

// Turns both outcomes into one text, JSON for a release and "code: message" for a refusal, so that
// a table can hold either in a single column. The settings default to a value that is not an
// object, which the reveal has to accept.
std::string reveal(const JsonValue& items, std::vector<ServiceIdentifier> ids, std::string_view item_id,
                   AutofillPurpose purpose, bool allow_unmatched, const JsonValue& settings = JsonValue()) {
  const auto result = autofill_reveal(*items.as_array(), settings, ids, item_id, purpose, allow_unmatched, fake_code);
  return result.ok() ? to_text(*result) : std::string(result.error().code) + ": " + std::string(result.error().message);
}

// The position of the two "gone" items matters: the trashed one stands first and the usable one
// last. "bank" has a password of one space as well as a TOTP secret, so it serves both purposes,
// while "empty" has a username but an empty password.
const char* const kItems = R"([
  {"id":"bank","name":"Bank","username":"ann","password":" ","urls":[{"url":"https://bank.example"}],
   "totp":{"secret":"JBSWY3DP"}},
  {"id":"plain","name":"Plain","password":"pw","url":"http://plain.example"},
  {"id":"empty","name":"Empty","username":"bob","password":"","url":"https://empty.example"},
  {"id":"note","type":"note","password":"pw","url":"https://bank.example"},
  {"id":"odd-type","type":false,"password":"pw","url":"https://bank.example"},
  {"id":"gone","deletedAt":"2024-01-01T00:00:00.000Z","password":"pw","url":"https://bank.example"},
  {"id":"kept","deletedAt":null,"password":"pw","url":"https://bank.example"},
  {"id":"gone","password":"pw","url":"https://bank.example"}
])";

// Several cases break two rules at once, and the error that comes back shows which check runs
// first. Changing the order of the checks in the reveal changes these answers.
TEST(AutofillReveal, ChecksInTheirOrder) {
  const JsonValue items = json(kItems);
  // Builds a new vector for each case, since the cases take ownership of theirs. The spaces around
  // the domain must be gone from matchedIdentifier in the answers.
  const auto bank = [] {
    std::vector<ServiceIdentifier> ids;
    ids.push_back(domain(" bank.example "));
    return ids;
  };
  const auto http_bank = [] {
    std::vector<ServiceIdentifier> ids;
    ids.push_back(test::url("http://bank.example/"));
    return ids;
  };
  struct Case {
    std::vector<ServiceIdentifier> ids;
    const char* item;
    AutofillPurpose purpose;
    bool allow_unmatched;
    const char* want;
  };
  std::vector<Case> cases;
  std::vector<ServiceIdentifier> many;
  for (int i = 0; i < 21; ++i) many.push_back(domain("bank.example"));
  // Too many identifiers and an unknown item together: the identifiers are reported, so they are
  // checked before the lookup.
  cases.push_back({std::move(many), "missing", AutofillPurpose::Any, false,
                   "invalid_autofill_request: The credential-provider request has too many service identifiers"});
  // The purpose Any is not acceptable for a reveal either, but the missing item is reported first.
  cases.push_back({bank(), "missing", AutofillPurpose::Any, false, "item_not_found: The vault item was not found"});
  // "Bank" is the name of an item and differs from its id in case. Neither is accepted: ids are
  // compared exactly, and the next case shows that they are not trimmed.
  cases.push_back({bank(), "Bank", AutofillPurpose::Password, false, "item_not_found: The vault item was not found"});
  cases.push_back({bank(), " bank", AutofillPurpose::Password, false, "item_not_found: The vault item was not found"});
  // The first item with the id decides, even when it is in the trash.
  cases.push_back({bank(), "gone", AutofillPurpose::Password, true, "item_not_found: The vault item was not found"});
  // The note's address does match and the purpose is Any, yet the type is what gets reported, so
  // the type is checked before the purpose.
  cases.push_back({bank(), "note", AutofillPurpose::Any, false,
                   "unsupported_autofill_item: Only login items can satisfy a credential-provider request"});
  cases.push_back({{},
                   "bank",
                   AutofillPurpose::Password,
                   false,
                   "autofill_match_required: The selected credential does not match the requesting service"});
  // allow_unmatched is true here and does not help: the permission covers a missing match, not an
  // https credential going to an http address.
  cases.push_back({http_bank(), "bank", AutofillPurpose::Password, true,
                   "autofill_downgrade_blocked: Tolvane will not release an HTTPS credential to an HTTP request"});
  cases.push_back({bank(), "bank", AutofillPurpose::Any, false,
                   "invalid_autofill_request: A credential reveal must request a password or one-time code"});
  // The item does not match bank.example, so allow_unmatched is needed to get as far as the
  // password check.
  cases.push_back(
      {bank(), "empty", AutofillPurpose::Password, true, "credential_unavailable: The selected item has no password"});
  // Released: a blank password unchanged; a missing user name as the empty text.
  cases.push_back({bank(), "bank", AutofillPurpose::Password, false,
                   R"({"itemId":"bank","matchedIdentifier":"bank.example","password":" ","username":"ann"})"});
  // A type that is not text counts as a login, as in the candidate query, so both sides agree on
  // which items can be filled.
  cases.push_back({bank(), "odd-type", AutofillPurpose::Password, false,
                   R"({"itemId":"odd-type","matchedIdentifier":"bank.example","password":"pw","username":""})"});
  cases.push_back({bank(), "kept", AutofillPurpose::Password, false,
                   R"({"itemId":"kept","matchedIdentifier":"bank.example","password":"pw","username":""})"});
  // Unmatched but allowed: no identifier to name; plain http on both sides is released.
  cases.push_back({{},
                   "plain",
                   AutofillPurpose::Password,
                   true,
                   R"({"itemId":"plain","matchedIdentifier":null,"password":"pw","username":""})"});
  // The saved address is http as well, so there is no downgrade to block, and the match names the
  // identifier as it was sent, path included.
  std::vector<ServiceIdentifier> plain;
  plain.push_back(test::url("http://plain.example/login"));
  cases.push_back(
      {std::move(plain), "plain", AutofillPurpose::Password, false,
       R"({"itemId":"plain","matchedIdentifier":"http://plain.example/login","password":"pw","username":""})"});
  // One-time codes: the code and what is left of its period.
  cases.push_back({bank(), "bank", AutofillPurpose::OneTimeCode, false,
                   R"({"code":"123456","itemId":"bank","matchedIdentifier":"bank.example","validForSeconds":17})"});
  // The generator's own refusal passes unchanged.
  cases.push_back(
      {bank(), "kept", AutofillPurpose::OneTimeCode, false, "item_not_found: The vault item was not found"});
  // Taken by mutable reference because each case gives its identifiers away. Several cases share
  // an item, so the id printed on a failure has to be read together with the two texts.
  for (Case& c : cases) {
    EXPECT_EQ(reveal(items, std::move(c.ids), c.item, c.purpose, c.allow_unmatched), c.want) << c.item;
  }
}

TEST(AutofillReveal, ExcludedHostsNeedUnmatchedPermission) {
  const JsonValue items = json(kItems);
  // The upper case and the trailing dot are deliberate: the excluded host must still be recognised
  // as bank.example.
  const JsonValue settings = test::settings_excluding(R"(["BANK.example."])");
  std::vector<ServiceIdentifier> ids;
  ids.push_back(domain("bank.example"));
  // An excluded host behaves like one that does not match, giving the same refusal as a request
  // without identifiers.
  EXPECT_EQ(reveal(items, std::move(ids), "bank", AutofillPurpose::Password, false, settings),
            "autofill_match_required: The selected credential does not match the requesting service");
  std::vector<ServiceIdentifier> again;
  again.push_back(domain("bank.example"));
  // With the permission the password is released, but matchedIdentifier is null although the
  // domain equals the saved host: the exclusion removed the match itself.
  EXPECT_EQ(reveal(items, std::move(again), "bank", AutofillPurpose::Password, true, settings),
            R"({"itemId":"bank","matchedIdentifier":null,"password":" ","username":"ann"})");
}

TEST(AutofillReveal, LeavesNoCopyOfThePasswordInFreedMemory) {
  // At 28 characters it is too long for the buffer that libstdc++ keeps inside a std::string, so a
  // plain copy would land on the heap, where the probe can see it.
  const char* const secret = "Reveal-Probe-Secret-7f3a9c1e";
  // The items are parsed before recording starts and outlive it, so neither the JSON text nor the
  // item's own password is among the blocks searched.
  const JsonValue items = json(std::string(R"([{"id":"i","name":"n","password":")") + secret +
                               R"(","urls":[{"url":"https://bank.example","matchMode":"base-domain"}]}])");
  // `ids` and `result` live inside the operation so that their blocks are released while recording
  // is on. Declared outside, the answer's copy of the password would be freed unobserved.
  const auto released = testing::released_during([&] {
    std::vector<ServiceIdentifier> ids;
    ids.push_back(domain("www.bank.example"));
    auto result =
        autofill_reveal(*items.as_array(), JsonValue(), ids, "i", AutofillPurpose::Password, false, fake_code);
    // A fatal assertion returns from the lambda only, so the checks after the operation still run.
    ASSERT_TRUE(result.ok());
    // Compared through a view on purpose: the reveal helper above would put the password into a
    // plain std::string, and the probe would find that copy.
    EXPECT_EQ(result->find("password")->as_string()->view(), secret);
  });
  // These two checks give the last one its meaning. After an overflow some blocks would be missing
  // from the search, and with no blocks at all the secret would be absent trivially.
  EXPECT_FALSE(released.overflowed());
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.holds(secret));
}

}  // namespace
}  // namespace tolvane::security
