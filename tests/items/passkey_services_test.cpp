// The passkey provider's services on documents handed to them directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "items/passkeys/passkey_creation.hpp"
#include "items/passkeys/passkey_lifecycle.hpp"
#include "items/passkeys/passkey_provider.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/service_context.hpp"
#include "tests/items/item_fixture.hpp"
#include "tests/support/failing_random.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using testing::document_of;
using testing::fixed_now;
using testing::json;
using testing::kNowText;
using testing::text_of;

// A stored passkey made by the credential code, with the members a test names.
struct Stored {
  std::string id;
  std::string credential_id;
  // The private key as stored, in base64url text. Tests search answers and released memory for
  // exactly this text.
  std::string key;
  // The whole passkey as the vault writer puts it, ready to be spliced into an item's passkeys
  // array.
  std::string json;
};

// Makes a real credential from the system random source, so ids and keys differ on each run and
// tests compare with the returned texts, not with literals. State and eligibility are overwritten
// after creation but before the JSON is written, so a hidden or ineligible passkey still carries a
// working key.
Stored make_passkey(std::string_view rp_id, std::string_view user_handle = "AQID", std::string_view state = "active",
                    bool backup_eligible = true, std::string_view username = "ada") {
  core::PasskeyCreationRequest request;
  request.rp_id.assign(rp_id);
  request.username.assign(username);
  request.user_display_name.assign("Ada");
  request.user_handle.assign(user_handle);
  request.created_at.assign(testing::kBefore);
  request.user_verified = true;
  auto created = core::create_passkey_credential(request, system_random_source());
  EXPECT_TRUE(created.ok());
  core::VaultPasskey p = std::move(created->passkey);
  p.state.assign(state);
  p.backup_eligible = backup_eligible;
  return {std::string(p.id.view()), std::string(p.credential_id.view()), std::string(p.key.view()),
          text_of(JsonValue(core::write_vault_passkey(p)))};
}

// Joins the passkeys' JSON with commas into one array member. `rest` is appended as raw JSON after
// a comma, so it must be complete members without a leading comma, such as "deletedAt":null.
std::string item_with(std::string_view id, const std::vector<const Stored*>& passkeys, std::string_view rest = {}) {
  std::string list;
  for (const Stored* p : passkeys) list += (list.empty() ? "" : ",") + p->json;
  std::string extra = R"("passkeys":[)" + list + "]";
  if (!rest.empty()) extra += "," + std::string(rest);
  return testing::stored(id, extra);
}

std::string code_of(const ApiError& e) { return std::string(e.code); }

// Folds a result into one text, "ok" or the error code, so that a table column can hold success
// and failure alike.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : code_of(r.error());
}

// Unpadded base64url of n equal bytes. 32 bytes give 43 characters, the length the client data
// hash tests accept; 31 and 33 bytes serve as the refused neighbours.
std::string b64(std::size_t n, std::uint8_t fill = 7) { return base64url_encode(std::vector<std::uint8_t>(n, fill)); }

struct Context {
  tolvane::testing::FailingRandom random;
  // Declared after `random` because its initializer refers to it. The services draw through this
  // reference, so a test that changes `random` later changes what they see.
  ServiceContext context{fixed_now(), random, kNoReopeningBound};
};

// Four items: `a` with an active and a hidden passkey of example.com,
// `trashed` with an active one, `other` with one of other.example, `plain`
// without passkeys. The read-only services walk a document that is not
// validated first, so for them the trashed item's `deletedAt` is null, which
// counts as trash all the same.
class PasskeyDocument : public ::testing::Test {
 protected:
  // Default member initializers run in declaration order, so the four passkeys must stay above the
  // documents, whose text is built from them.
  Stored active = make_passkey("example.com", "AQID");
  Stored hidden = make_passkey("example.com", "BAUG", "hidden");
  Stored in_trash = make_passkey("example.com", "AQID");
  Stored elsewhere = make_passkey("other.example", "AQID", "active", false);
  // Tests rely on this order by index: 0 is `a`, 1 `trashed`, 2 `other`, 3 `plain`. `deleted_at`
  // is inserted as raw JSON, so a date must bring its own quotes and null must not.
  std::string items(std::string_view deleted_at) {
    return "[" + item_with("a", {&active, &hidden}) + "," +
           item_with("trashed", {&in_trash}, R"("deletedAt":)" + std::string(deleted_at)) + "," +
           item_with("other", {&elsewhere}) + "," + testing::stored("plain") + "]";
  }
  core::TolvaneVaultPlaintext document = document_of(items(R"("2026-02-01T00:00:00.000Z")"));
  core::TolvaneVaultPlaintext read_document = document_of(items("null"));
  Context ctx;

  // Keeps the order of the answer, so the comparisons made with it fix the order of the entries as
  // well as their choice.
  std::vector<std::string> passkey_ids(const JsonArray& entries) {
    std::vector<std::string> ids;
    for (const JsonValue& e : entries) ids.push_back(testing::text_member(e, "passkeyId"));
    return ids;
  }
};

// Several rows carry two faults, and the code shows which check answers first. A bad rpId with an
// unknown item gives invalid_passkey_request, not passkey_not_found. A hidden passkey asked for by
// another relying party gives passkey_match_required, so the match is checked before the state.
TEST_F(PasskeyDocument, AssertionChecksRunInTheirOrder) {
  const std::string hash = b64(32);
  std::vector<SecureString> too_many;
  // One more than the 1,024 ids a list may hold. "AQ" is a well-formed id of one byte, so the
  // count alone can cause the refusal.
  for (int i = 0; i < 1025; ++i) too_many.emplace_back(std::string_view("AQ"));
  std::vector<SecureString> other_allowed;
  other_allowed.emplace_back(std::string_view(elsewhere.credential_id));
  std::vector<SecureString> own_allowed;
  own_allowed.emplace_back(std::string_view(active.credential_id));
  struct Row {
    const char* what;
    std::string item, passkey, rp;
    // A view of one of the vectors above, which must outlive the rows. The other request texts are
    // owned strings, since some come from temporaries such as b64(31).
    std::span<const SecureString> allowed;
    std::string hash;
    std::string_view code;
  };
  const Row rows[] = {
      {"bad rpId before the lookup", "nothing", "x", "Example.com", {}, hash, "invalid_passkey_request"},
      {"1,025 allowed ids", "nothing", "x", "example.com", too_many, hash, "invalid_passkey_request"},
      {"empty item id", "", active.id, "example.com", {}, hash, "invalid_passkey_request"},
      {"31-byte hash", "a", active.id, "example.com", {}, b64(31), "invalid_passkey_request"},
      {"33-byte hash", "a", active.id, "example.com", {}, b64(33), "invalid_passkey_request"},
      {"padded hash", "a", active.id, "example.com", {}, hash + "=", "invalid_passkey_request"},
      {"no such item", "nothing", active.id, "example.com", {}, hash, "passkey_not_found"},
      {"trashed item, deletedAt null", "trashed", in_trash.id, "example.com", {}, hash, "passkey_not_found"},
      {"passkey of another item", "other", active.id, "example.com", {}, hash, "passkey_not_found"},
      {"another relying party", "a", active.id, "other.example", {}, hash, "passkey_match_required"},
      {"credential not allowed", "a", active.id, "example.com", other_allowed, hash, "passkey_match_required"},
      {"hidden, same relying party", "a", hidden.id, "example.com", {}, hash, "invalid_passkey_request"},
      {"hidden, other relying party", "a", hidden.id, "other.example", {}, hash, "passkey_match_required"},
      {"allowed", "a", active.id, "example.com", own_allowed, hash, "ok"},
      {"no restriction", "a", active.id, "example.com", {}, hash, "ok"},
  };
  for (const Row& row : rows) {
    const PasskeyAssertRequest request{row.item, row.passkey, row.rp, row.allowed, row.hash};
    EXPECT_EQ(outcome(handle_passkey_provider_assert(read_document, request)), row.code) << row.what;
  }
}

TEST_F(PasskeyDocument, AssertionCarriesStoredTextsAndFlagsAndNoKey) {
  const std::string hash = b64(32);
  auto signed_once = handle_passkey_provider_assert(read_document, {"a", active.id, "example.com", {}, hash});
  auto signed_twice = handle_passkey_provider_assert(read_document, {"a", active.id, "example.com", {}, hash});
  ASSERT_TRUE(signed_once.ok());
  const std::string text = text_of(*signed_once);
  EXPECT_EQ(text, text_of(*signed_twice));  // deterministic
  EXPECT_EQ(testing::text_member(*signed_once, "credentialId"), active.credential_id);
  EXPECT_EQ(testing::text_member(*signed_once, "userHandle"), "AQID");
  const auto data = base64url_decode(testing::text_member(*signed_once, "authenticatorData"));
  // The length is 32 bytes of rpId hash, one byte of flags and a 4-byte counter, 37 in all, which
  // puts the flags at index 32.
  ASSERT_TRUE(data && data->size() == 37);
  // 0x0D is 0x01 + 0x04 + 0x08: user present, user verified and backup eligible. The backed-up
  // bit, 0x10, is clear because no backup has been confirmed for this passkey.
  EXPECT_EQ((*data)[32], 0x0D);
  EXPECT_EQ(text.find(active.key), std::string::npos);
  EXPECT_NE(text.find(R"("signCount":0)"), std::string::npos);
}

TEST_F(PasskeyDocument, QueryAndIndexOfferActivePasskeysOutsideTheTrash) {
  auto index = handle_passkey_provider_index(read_document);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(passkey_ids(*index), (std::vector<std::string>{active.id, elsewhere.id}));
  std::vector<SecureString> allowed;
  // The hidden credential is allowed and the active one is listed twice, yet the answer must hold
  // one entry: being allowed does not bring back a hidden passkey, and a repeated id does not
  // repeat its entry.
  allowed.emplace_back(std::string_view(hidden.credential_id));
  allowed.emplace_back(std::string_view(active.credential_id));
  allowed.emplace_back(std::string_view(active.credential_id));
  auto query = handle_passkey_provider_query(read_document, "example.com", allowed);
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(passkey_ids(*query), std::vector<std::string>{active.id});
  // Leaves just the hidden credential's id. A list that selects nothing must give an empty answer
  // and not be taken for an absent restriction.
  allowed.erase(allowed.begin() + 1, allowed.end());
  EXPECT_TRUE(handle_passkey_provider_query(read_document, "example.com", allowed)->empty());
  // Moves the entries out of `index`, so the comparison of its ids has to come earlier.
  const std::string text = text_of(JsonValue(std::move(*index)));
  EXPECT_EQ(text.find(active.key), std::string::npos);
  EXPECT_EQ(text.find("algorithm"), std::string::npos);
  EXPECT_NE(text.find(R"("itemName":"Item a")"), std::string::npos);
}

TEST_F(PasskeyDocument, CredentialIdListsAreRefusedWhole) {
  // With no items there is nothing to match, so a refusal can come from the id list alone.
  const auto empty = document_of("[]");
  // In order: empty, padded, a character of the standard alphabet, leftover bits that are not
  // zero, and 1,024 bytes. For one byte the last four bits of the second character must be zero: Q
  // is 16 (010000) and passes, R is 17 (010001) and does not.
  std::vector<std::vector<std::string>> bad = {{""}, {"AQ=="}, {"A+8"}, {"AR"}, {b64(1024)}};
  for (const auto& ids : bad) {
    std::vector<SecureString> list;
    for (const auto& id : ids) list.emplace_back(std::string_view(id));
    EXPECT_EQ(outcome(handle_passkey_provider_query(empty, "example.com", list)), "invalid_passkey_request")
        << ids.front().substr(0, 8);
  }
  // Both limits are inclusive: 1,024 ids of 1,023 bytes each pass together, and one more short id
  // makes the list too long.
  std::vector<SecureString> limit(1024);
  for (auto& id : limit) id.assign(b64(1023));
  EXPECT_TRUE(handle_passkey_provider_query(empty, "example.com", limit).ok());
  limit.emplace_back(std::string_view("AQ"));
  EXPECT_EQ(outcome(handle_passkey_provider_query(empty, "example.com", limit)), "invalid_passkey_request");
}

TEST(PasskeyMalformedDocument, EveryWalkRefusesWhatItCannotRead) {
  // Has to be a passkey that reads, because the last row cuts off its closing brace and appends a
  // member; that extra member is then what sets it apart from a good one.
  const Stored p = make_passkey("example.com");
  const std::string head = R"("createdAt":"t","updatedAt":"t")";
  const struct {
    const char* what;
    std::string items;
  } rows[] = {
      {"an item that is not an object", R"([5])"},
      {"an empty object", R"([{}])"},
      {"an item without a name", R"([{"id":"a",)" + head + "}]"},
      {"passkeys null", R"([{"id":"a","name":"n","passkeys":null,)" + head + "}]"},
      {"a passkey missing a member", R"([{"id":"a","name":"n","passkeys":[{"id":"x"}],)" + head + "}]"},
      {"a passkey with an unknown member", R"([{"id":"a","name":"n","passkeys":[)" +
                                               p.json.substr(0, p.json.size() - 1) + R"(,"extra":1}],)" + head + "}]"},
  };
  Context ctx;
  for (const auto& row : rows) {
    const auto d = document_of(row.items);
    EXPECT_EQ(outcome(handle_passkey_provider_index(d)), "invalid_passkey_request") << row.what;
    EXPECT_EQ(outcome(handle_passkey_lifecycle_list(d)), "invalid_passkey_request") << row.what;
    // Some rows have no item "a" at all, and still the answer is invalid_passkey_request and not
    // passkey_not_found: a document that cannot be read is refused before a failed lookup is
    // reported.
    EXPECT_EQ(outcome(handle_passkey_lifecycle_set_state(d, "a", "x", true, ctx.context)), "invalid_passkey_request")
        << row.what;
  }
}

TEST_F(PasskeyDocument, SetStateChangesOnlyWhatDiffersAndStampsIt) {
  // `true` asks for the active state, which this passkey already has. Nothing is affected, and the
  // document must compare equal, so no time is stamped for a request without effect.
  auto same = handle_passkey_lifecycle_set_state(document, "a", active.id, true, ctx.context);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->affected_count, 0u);
  EXPECT_TRUE(core::vault_document_eq(same->document, document));

  // A real change stamps the document, the item and the passkey with the request's time.
  auto shown = handle_passkey_lifecycle_set_state(document, "a", hidden.id, true, ctx.context);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->affected_count, 1u);
  EXPECT_EQ(shown->document.updated_at.view(), kNowText);
  const JsonValue& a = shown->document.items[0];
  EXPECT_EQ(testing::text_member(a, "updatedAt"), kNowText);
  // Changing a passkey's state adds no history entry to the item.
  EXPECT_EQ(a.find("history"), nullptr);
  const JsonArray& stored = *a.find("passkeys")->as_array();
  EXPECT_EQ(testing::text_member(stored[0], "updatedAt"), testing::kBefore);  // untouched sibling
  EXPECT_EQ(testing::text_member(stored[1], "updatedAt"), kNowText);
  EXPECT_EQ(testing::text_member(stored[1], "state"), "active");
  // Starts at 1 because item 0 is the one that changed; the others must come through equal.
  for (std::size_t i = 1; i < document.items.size(); ++i) EXPECT_TRUE(shown->document.items[i] == document.items[i]);

  // The passkey does exist in that item, but an item in the trash is treated as not found.
  EXPECT_EQ(outcome(handle_passkey_lifecycle_set_state(document, "trashed", in_trash.id, false, ctx.context)),
            "passkey_not_found");
  // The lookup goes by the pair of ids: `active` exists, but not in `other`.
  EXPECT_EQ(outcome(handle_passkey_lifecycle_set_state(document, "other", active.id, false, ctx.context)),
            "passkey_not_found");
  // An empty item id is a malformed request, not a failed lookup, hence the different code.
  EXPECT_EQ(outcome(handle_passkey_lifecycle_set_state(document, "", active.id, false, ctx.context)),
            "invalid_passkey_request");
}

TEST_F(PasskeyDocument, SignalsSelectByRelyingPartyAndUserHandleOutsideTheTrash) {
  std::vector<SecureString> none;
  // An empty accepted list means that the relying party accepts none of this user's credentials,
  // not that the list is missing. `elsewhere` shares the handle AQID but belongs to other.example,
  // so the count stays at 1.
  auto hide_all = handle_passkey_signal_all_accepted_credentials(document, "example.com", "AQID", none, ctx.context);
  ASSERT_TRUE(hide_all.ok());
  EXPECT_EQ(hide_all->affected_count, 1u);  // `active`; the trashed one and the other user's are left alone
  EXPECT_TRUE(hide_all->document.items[1] == document.items[1]);

  std::vector<SecureString> accepted;
  accepted.emplace_back(std::string_view(hidden.credential_id));
  // The opposite direction: a hidden passkey on the accepted list becomes active again. The call
  // starts from `document`, not from the result above, so the earlier hiding has no part in the
  // count.
  auto reactivate =
      handle_passkey_signal_all_accepted_credentials(document, "example.com", "BAUG", accepted, ctx.context);
  ASSERT_TRUE(reactivate.ok());
  EXPECT_EQ(reactivate->affected_count, 1u);

  auto unknown = handle_passkey_signal_unknown_credential(
      document, "example.com", SecureString(std::string_view(active.credential_id)), ctx.context);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->affected_count, 1u);
  // A well-formed id that no passkey holds is a success with nothing affected; the malformed "AQ="
  // below is an error.
  auto not_held = handle_passkey_signal_unknown_credential(document, "example.com", SecureString(b64(5)), ctx.context);
  ASSERT_TRUE(not_held.ok());
  EXPECT_EQ(not_held->affected_count, 0u);
  EXPECT_TRUE(core::vault_document_eq(not_held->document, document));
  EXPECT_EQ(outcome(handle_passkey_signal_unknown_credential(document, "example.com",
                                                             SecureString(std::string_view("AQ=")), ctx.context)),
            "invalid_passkey_request");

  // Names: without a display name only a different username counts.
  auto same_name =
      handle_passkey_signal_current_user_details(document, "example.com", "AQID", "ada", std::nullopt, ctx.context);
  ASSERT_TRUE(same_name.ok());
  EXPECT_EQ(same_name->affected_count, 0u);
  // The username is compared and stored exactly as sent: "  ada " differs from "ada" by its spaces
  // and keeps them. Creation, in contrast, trims its names.
  auto renamed =
      handle_passkey_signal_current_user_details(document, "example.com", "AQID", "  ada ", "Ada L", ctx.context);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->affected_count, 1u);
  const JsonValue& a = renamed->document.items[0];
  EXPECT_EQ(testing::text_member(a, "name"), "Item a");  // the item's own names stay
  EXPECT_EQ(testing::text_member((*a.find("passkeys")->as_array())[0], "username"), "  ada ");
  EXPECT_EQ(outcome(handle_passkey_signal_current_user_details(document, "example.com", "AQID", "", std::nullopt,
                                                               ctx.context)),
            "invalid_passkey_request");
}

TEST_F(PasskeyDocument, DeletingTheLastPasskeyRemovesTheMember) {
  // `other` holds a single passkey, so removing it would leave an empty array; the member goes
  // instead, while the item stays at its index and is stamped.
  auto deleted = handle_passkey_lifecycle_delete(document, "other", elsewhere.id, ctx.context);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->affected_count, 1u);
  const JsonValue& other = deleted->document.items[2];
  EXPECT_EQ(other.find("passkeys"), nullptr);
  EXPECT_EQ(testing::text_member(other, "updatedAt"), kNowText);
  EXPECT_EQ(outcome(handle_passkey_lifecycle_delete(document, "trashed", in_trash.id, ctx.context)),
            "passkey_not_found");
}

TEST_F(PasskeyDocument, LifecycleListShowsHiddenPasskeysWithoutKeys) {
  auto listed = handle_passkey_lifecycle_list(document);
  ASSERT_TRUE(listed.ok());
  // Hidden passkeys are listed here, unlike in the provider's index, but the one in the trash is
  // still left out.
  EXPECT_EQ(passkey_ids(*listed), (std::vector<std::string>{active.id, hidden.id, elsewhere.id}));
  const std::string text = text_of(JsonValue(std::move(*listed)));
  EXPECT_EQ(text.find(active.key), std::string::npos);
  EXPECT_EQ(text.find("signCount"), std::string::npos);
}

TEST_F(PasskeyDocument, BackupConfirmationNeedsTheExactGeneration) {
  const std::string generation = "sha256:" + std::string(64, 'a');
  std::string upper = generation;
  // Starts at 7, the length of "sha256:", so the prefix stays lower-case and the digits alone are
  // at fault.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = 'A';
  // In the last three rows the sent and the current generation are equal, which shows that
  // equality is not enough: the text must also have the prefix and 64 lower-case hex digits.
  const struct {
    const char* what;
    std::string sent, current;
  } refused[] = {
      {"another generation", "sha256:" + std::string(64, 'b'), generation},
      {"upper-case digits", upper, upper},
      {"no prefix", std::string(64, 'a'), std::string(64, 'a')},
      {"short", "sha256:abc", "sha256:abc"},
  };
  for (const auto& row : refused)
    EXPECT_EQ(outcome(handle_passkey_confirm_backup(document, row.sent, row.current, ctx.context)),
              "invalid_passkey_request")
        << row.what;
  auto marked = handle_passkey_confirm_backup(document, generation, generation, ctx.context);
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->affected_count, 2u);  // the hidden one too; not the trashed nor the ineligible one
  // Runs on the document already marked, so confirming the same generation twice succeeds and
  // affects nothing the second time.
  auto again = handle_passkey_confirm_backup(marked->document, generation, generation, ctx.context);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->affected_count, 0u);
}

// --- creation

PasskeyCreateRequest create_request(std::span<const std::int64_t> algorithms, std::string_view hash) {
  // The blanks around both names are there for the creation test, which expects them trimmed.
  // `algorithms` is passed on as a view, so the caller's list must outlive the request.
  return {"example.com", " ada ", "  Ada Lovelace ", "AQID", algorithms, {}, hash};
}

TEST_F(PasskeyDocument, CreationChecksRunInTheirOrder) {
  // ES256, -7, stands second, so the call succeeds only if the whole list is searched and not just
  // the first preference.
  const std::vector<std::int64_t> es256 = {-257, -7};
  const std::vector<std::int64_t> no_es256 = {-257};
  const std::vector<std::int64_t> empty;
  std::vector<std::int64_t> too_many(65, -7);
  // The largest list accepted, with ES256 in the very last place; the 65 entries above are one too
  // many even though each of them is ES256.
  std::vector<std::int64_t> sixty_four(64, -8);
  sixty_four.back() = -7;
  std::vector<SecureString> excluded_active;
  excluded_active.emplace_back(std::string_view(in_trash.credential_id));  // trashed still counts
  std::vector<SecureString> excluded_elsewhere;
  excluded_elsewhere.emplace_back(std::string_view(elsewhere.credential_id));  // another relying party
  std::vector<SecureString> excluded_bad;
  excluded_bad.emplace_back(std::string_view("AQ="));
  const std::string hash = b64(32);
  const std::string short_hash = b64(31);
  const std::string long_handle = b64(65);
  // Builds a fresh request for each check and changes it in one place. The service answers with a
  // new document and leaves `document` alone, so the rows that succeed do not affect later ones.
  auto with = [&](auto change) {
    PasskeyCreateRequest r = create_request(es256, hash);
    change(r);
    return outcome(handle_passkey_provider_create(document, r, ctx.context));
  };
  EXPECT_EQ(with([](auto& r) { r.rp_id = "EXAMPLE.com"; }), "invalid_passkey_request");
  // U+3000 is the ideographic space. A username made up of white space counts as empty, and white
  // space is not limited to ASCII.
  EXPECT_EQ(with([](auto& r) { r.username = " \u3000 "; }), "invalid_passkey_request");
  EXPECT_EQ(with([&](auto& r) { r.supported_algorithms = empty; }), "invalid_passkey_request");
  EXPECT_EQ(with([&](auto& r) { r.supported_algorithms = too_many; }), "invalid_passkey_request");
  EXPECT_EQ(with([&](auto& r) { r.supported_algorithms = no_es256; }), "invalid_passkey_request");
  EXPECT_EQ(with([&](auto& r) { r.excluded_credential_ids = excluded_bad; }), "invalid_passkey_request");
  // Two faults at once: the excluded credential is reported and the bad hash is not, so exclusion
  // is checked before the hash.
  EXPECT_EQ(with([&](auto& r) {
              r.excluded_credential_ids = excluded_active;
              r.client_data_hash = "bad";
            }),
            "passkey_credential_excluded");
  EXPECT_EQ(with([&](auto& r) { r.client_data_hash = short_hash; }), "invalid_passkey_request");
  // 65 bytes, one more than the 64 that WebAuthn allows for a user handle.
  EXPECT_EQ(with([&](auto& r) { r.user_handle = long_handle; }), "invalid_passkey_request");
  EXPECT_EQ(with([&](auto& r) { r.excluded_credential_ids = excluded_elsewhere; }), "ok");
  EXPECT_EQ(with([&](auto& r) { r.supported_algorithms = sixty_four; }), "ok");
}

TEST_F(PasskeyDocument, CreationStoresALoginAndAnswersItsListEntry) {
  const std::vector<std::int64_t> es256 = {-7};
  auto created = handle_passkey_provider_create(document, create_request(es256, b64(32)), ctx.context);
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(created->document.items.size(), document.items.size() + 1);
  const JsonValue& stored = created->document.items.back();
  // The item is named after the trimmed display name, while its username comes from the trimmed
  // account name.
  EXPECT_EQ(testing::text_member(stored, "name"), "Ada Lovelace");
  EXPECT_EQ(testing::text_member(stored, "username"), "ada");
  // The member is present but empty: the login is created with a passkey and no password.
  EXPECT_EQ(testing::text_member(stored, "password"), "");
  EXPECT_EQ(testing::text_member(stored, "url"), "https://example.com");
  EXPECT_EQ(*stored.find("matchSubdomains")->as_bool(), false);
  const JsonArray& urls = *stored.find("urls")->as_array();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(testing::text_member(urls[0], "matchMode"), "exact-host");
  const JsonValue& passkey = (*stored.find("passkeys")->as_array())[0];
  EXPECT_EQ(testing::text_member(passkey, "createdAt"), kNowText);
  EXPECT_EQ(testing::text_member(stored, "createdAt"), kNowText);
  EXPECT_EQ(testing::text_member(passkey, "userDisplayName"), "Ada Lovelace");

  // The answer's item is the list entry: no passkey and no key in it.
  const std::string item = text_of(created->item);
  EXPECT_EQ(item.find("passkeys"), std::string::npos);
  // The key is taken from the stored item, as it is drawn during the call and no test can know it
  // beforehand.
  EXPECT_EQ(item.find(testing::text_member(passkey, "key")), std::string::npos);
  EXPECT_EQ(testing::text_member(created->item, "id"), testing::text_member(stored, "id"));
  EXPECT_EQ(testing::text_member(created->registration, "passkeyId"), testing::text_member(passkey, "id"));
  EXPECT_EQ(text_of(created->registration).find(testing::text_member(passkey, "key")), std::string::npos);
}

TEST_F(PasskeyDocument, CreationFailsSafelyOnEveryFailedDrawAndAnEarlyClock) {
  const std::vector<std::int64_t> es256 = {-7};
  const std::string hash = b64(32);
  const PasskeyCreateRequest request = create_request(es256, hash);
  ASSERT_TRUE(handle_passkey_provider_create(document, request, ctx.context).ok());
  // Draws of one successful creation. The fixture's passkeys use the system source, so they are
  // not part of this number.
  const std::size_t draws = ctx.random.draws();
  ASSERT_GE(draws, 4u);  // key, credential id, passkey id, item id (and the address id)
  // Fails each draw in turn. The count is reset first, so that k is measured from the start of
  // this run and not from the runs before it.
  for (std::size_t k = 1; k <= draws; ++k) {
    ctx.random.reset_draws();
    ctx.random.fail_from(k);
    auto failed = handle_passkey_provider_create(document, request, ctx.context);
    ASSERT_FALSE(failed.ok()) << k;
    EXPECT_EQ(failed.error().code, "internal_failure") << k;
    // The same general message for every k, so the answer does not tell which draw failed.
    EXPECT_EQ(failed.error().message, "The native bridge failed safely") << k;
  }
  // Without this the failure below could still come from the random source and would say nothing
  // about the clock.
  ctx.random.never_fail();
  // One millisecond before the Unix epoch. Creation and editing must both refuse such a clock,
  // since both stamp times.
  const ServiceContext before_1970{*parse_rfc3339("1969-12-31T23:59:59.999Z"), ctx.random, ctx.context.reopening_bound};
  auto early = handle_passkey_provider_create(document, request, before_1970);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message, "The native bridge failed safely");
  auto early_edit = handle_passkey_lifecycle_set_state(document, "a", hidden.id, true, before_1970);
  ASSERT_FALSE(early_edit.ok());
  EXPECT_EQ(early_edit.error().message, "The native bridge failed safely");
}

}  // namespace
}  // namespace tolvane::items

namespace tolvane::items {
namespace {

TEST_F(PasskeyDocument, SigningAndWalksLeaveNoKeyInReleasedMemory) {
  const auto der = base64url_decode(active.key);
  ASSERT_TRUE(der.has_value());
  const auto key = crypto::parse_p256_private_key(*der);
  ASSERT_TRUE(key.ok());
  // The key is looked for in two forms, the raw scalar that signing works with and the stored
  // text. The decoded copies made here live past the recording, so their own release is not
  // counted.
  const std::vector<std::uint8_t> scalar(key->scalar().begin(), key->scalar().end());
  const std::string hash = b64(32);
  const auto released = tolvane::testing::released_during([&] {
    ASSERT_TRUE(handle_passkey_provider_assert(read_document, {"a", active.id, "example.com", {}, hash}).ok());
    ASSERT_TRUE(handle_passkey_provider_index(read_document).ok());
    ASSERT_TRUE(handle_passkey_lifecycle_set_state(document, "a", hidden.id, true, ctx.context).ok());
    // A refused request is recorded too, so the error path is held to the same rule as the calls
    // that succeed.
    ASSERT_TRUE(handle_passkey_confirm_backup(document, "x", "x", ctx.context).error().code ==
                std::string_view("invalid_passkey_request"));
  });
  ASSERT_FALSE(released.overflowed());
  EXPECT_FALSE(released.holds(scalar));
  EXPECT_FALSE(released.holds(active.key));
}

}  // namespace
}  // namespace tolvane::items
