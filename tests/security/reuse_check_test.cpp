/*
 * Runs check_password_reuse against one fixed vault and compares the outcome as text. The helper
 * turns a result into its JSON and a failure into its error code, so one string comparison covers
 * both. The tests settle which items count as a match and in what order, then how the length of
 * the candidate is measured. The vault is constant and shared, so no test depends on another.
 */
#include "security/reuse_check.hpp"

#include <gtest/gtest.h>

#include "security_test_support.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

using testing::document;
using testing::text_of;

// Items 3, 8 and the one without an id hold "hunter2" but are not expected in the results: a
// deletedAt that is null still marks an item as deleted, and a match needs both an id and a name.
// Item 5 has it only in its history, which does not count either.
const core::TolvaneVaultPlaintext kVault = document(R"([
  {"id":"1","name":"Mail","password":"hunter2"},
  {"id":"2","name":"Bank","password":"other"},
  {"id":"3","name":"Trashed","password":"hunter2","deletedAt":null},
  {"id":"4","name":"Shop","password":"hunter2"},
  {"id":"5","name":"History","password":"x","passwordHistory":[{"password":"hunter2"}]},
  {"id":"6","name":"Case","password":"Hunter2"},
  {"id":"7","name":"Space","password":"hunter2 "},
  {"id":"8","password":"hunter2"},
  {"name":"No id","password":"hunter2"},
  {"id":"10","name":"Number","password":7},
  {"id":"11","name":"Empty","password":""}
])");

std::string matches(std::string_view candidate, std::optional<std::string_view> current = std::nullopt) {
  auto result = check_password_reuse(kVault, candidate, current);
  if (!result.ok()) return std::string(result.error().code);
  return text_of(JsonValue(std::move(result).value()));
}

TEST(PasswordReuse, MatchesActiveItemsInOrder) {
  EXPECT_EQ(matches("hunter2"), R"([{"itemId":"1","itemName":"Mail"},{"itemId":"4","itemName":"Shop"}])");
  EXPECT_EQ(matches("hunter2", "1"), R"([{"itemId":"4","itemName":"Shop"}])") << "the current item is left out";
  EXPECT_EQ(matches("hunter2", "nothing"), matches("hunter2"));
  EXPECT_EQ(matches("Hunter2"), R"([{"itemId":"6","itemName":"Case"}])");
  EXPECT_EQ(matches("hunter2 "), R"([{"itemId":"7","itemName":"Space"}])") << "no trimming";
  EXPECT_EQ(matches("absent"), "[]");
}

TEST(PasswordReuse, CandidateLengthInUtf16Units) {
  const std::string at_limit(kMaxReuseCandidateUnits, 'a');
  EXPECT_EQ(matches(at_limit), "[]");
  EXPECT_EQ(matches(at_limit + "a"), "invalid_security_options");
  EXPECT_EQ(matches(""), "invalid_security_options");
  // Each of these characters takes four bytes in UTF-8 but two UTF-16 units, so half the limit in
  // characters fills it and one more letter goes over.
  std::string astral;
  for (std::size_t i = 0; i < kMaxReuseCandidateUnits / 2; ++i) astral += "\xf0\x9f\x94\x91";  // U+1F511
  EXPECT_EQ(matches(astral), "[]") << "524,288 characters above U+FFFF are exactly at the limit";
  EXPECT_EQ(matches(astral + "a"), "invalid_security_options");
  std::string bmp;  // three bytes each: far over the unit count in bytes, within it in units
  for (std::size_t i = 0; i < kMaxReuseCandidateUnits; ++i) bmp += "\xe2\x82\xac";
  EXPECT_EQ(matches(bmp), "[]");
  EXPECT_EQ(check_password_reuse(kVault, "", std::nullopt).error(), api_errors::invalid_security_options);
}

}  // namespace
}  // namespace tolvane::security
