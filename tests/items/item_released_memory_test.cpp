// What the item services release holds none of the secrets they handled:
// search texts, the lowered query, previews and the documents they copied.
#include <gtest/gtest.h>

#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "probe/released_memory.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Runs listing, update and trash inside released_during, then looks for each secret in the memory
// released meanwhile. Input documents are built before the recorded lambda and outlive it, while
// the results made inside it are destroyed before it ends and so count. Both tests first require
// that the record did not overflow, because a text missing from an incomplete record proves
// nothing.
TEST(ItemReleasedMemory, ListingWithSearchAndPreviewsLeavesNoSecretBehind) {
  const auto d = document_of(
      "[" +
      stored("a", R"("type":"secure-note","notes":"Kx7 UNIQUE Note Secret Qw3 with more words to collapse",)"
                  R"("customFields":[{"label":"PIN Label Zz8","value":"Field Secret Vv5"}])") +
      "," +
      stored("c",
             R"("type":"payment-card","paymentCard":{"number":"4111 2222 3333 9876","cardholderName":"Holder Hh4"})") +
      "]");
  const auto released = tolvane::testing::released_during([&] {
    for (std::string_view query : {"unique NOTE", "field secret vv5", "holder hh4", "no match at all"}) {
      auto listed = handle_item_list(d, "all", true, query);
      ASSERT_TRUE(listed.ok());
    }
  });
  ASSERT_FALSE(released.overflowed());
  // Stored and lowered spellings are both listed because the search works on a lowered copy. "pin
  // label zz8 field" runs across a label and its value, which the search text joins with a space.
  for (std::string_view secret : {"kx7 unique note secret qw3", "Kx7 UNIQUE Note Secret Qw3", "field secret vv5",
                                  "pin label zz8 field", "holder hh4", "unique note", "no match at all"}) {
    EXPECT_FALSE(released.holds(secret)) << secret;
  }
}

TEST(ItemReleasedMemory, UpdateAndTrashLeaveNoPasswordBehind) {
  CountingRandom random;
  const ServiceContext request{fixed_now(), random, kNoReopeningBound};
  const auto d = document_of("[" + stored("a", R"("password":"Old Password Pp1")") + "]");
  const auto released = tolvane::testing::released_during([&] {
    auto updated = handle_item_update(d, "a", json(R"({"name":"n","password":"New Password Nn2"})"), request);
    ASSERT_TRUE(updated.ok());
    std::vector<SecureString> ids;
    ids.emplace_back(std::string_view("a"));
    auto trashed = handle_item_trash(updated->document, ids, request);
    ASSERT_TRUE(trashed.ok());
    // This call has to fail, so the refused password shows what the error path leaves behind.
    auto failed = handle_item_update(trashed->document, "a", json(R"({"password":"Refused Rr3"})"), request);
    ASSERT_FALSE(failed.ok());
  });
  ASSERT_FALSE(released.overflowed());
  for (std::string_view secret : {"Old Password Pp1", "New Password Nn2", "Refused Rr3"}) {
    EXPECT_FALSE(released.holds(secret)) << secret;
  }
}

}  // namespace
}  // namespace tolvane::items
