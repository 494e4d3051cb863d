// Shape rules shared by every vault-file record, checked record by record
// from one table: object and array forms, unknown and repeated names, missing
// members, and the kinds each member refuses.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/header_v3.hpp"
#include "core/vault_file/legacy_file.hpp"
#include "vault_file_test_support.hpp"

namespace tolvane::core {
namespace {

using testing::tree_of;

// The kind of a member decides which bad values wrong_values supplies for it and, through
// optional_kind, whether a record must still read when the member is missing.
enum class Kind { Text, OptionalText, U8, U32, U64, Record, OptionalRecord, List };

// The position of a member in its vector carries meaning: array_text writes the values in this
// order, so a table has to follow the places of the record's array form as well as its names.
struct MemberSpec {
  std::string name;
  std::string value;  // canonical JSON text of the value
  Kind kind;
};

// The two functions hide the record's own type, so readers returning different types fit in one
// vector and run through the same tests.
struct RecordSpec {
  std::string record;
  std::vector<MemberSpec> members;
  std::function<bool(JsonNode)> accepts;
  std::function<bool(JsonNode, JsonNode)> same;  // both read, and equal
};

// R is deduced from the reader passed in, and R needs an operator== for the comparison. The
// lambdas copy the function pointer, so the returned spec refers to nothing local.
template <class R>
RecordSpec spec(std::string record, std::vector<MemberSpec> members, Result<R, CoreError> (*reader)(JsonNode)) {
  return RecordSpec{std::move(record), std::move(members), [reader](JsonNode n) { return reader(n).ok(); },
                    [reader](JsonNode a, JsonNode b) {
                      auto ra = reader(a);
                      auto rb = reader(b);
                      // Both results are checked before either is dereferenced, and two refusals
                      // count as not the same. A test that expects sameness therefore also proves
                      // that both texts were accepted.
                      return ra.ok() && rb.ok() && *ra == *rb;
                    }};
}

// Names and values are pasted in as they stand, without escaping or checking. Repeated names stay
// repeated, and a name may already hold a JSON escape, which the escaped-name test relies on.
std::string object_text(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // A length above 1 means that a member already follows the brace. An empty list gives "{}".
    if (out.size() > 1) out += ',';
    out += '"' + name + "\":" + value;
  }
  return out + '}';
}

// The result is a fresh copy in table order with the kinds dropped, so a test can reorder, erase
// or repeat members without touching the spec.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<MemberSpec>& members) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const MemberSpec& m : members) out.emplace_back(m.name, m.value);
  return out;
}

// A count below the table size cuts the last places off, and a higher count pads with the string
// "extra". With two members, a count of 1 gives [first] and a count of 3 gives
// [first,second,"extra"].
std::string array_text(const std::vector<MemberSpec>& members, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += i < members.size() ? members[i].value : std::string("\"extra\"");
  }
  return out + ']';
}

// Values every member of a kind must refuse.
std::vector<std::string> wrong_values(Kind kind) {
  switch (kind) {
    case Kind::Text: return {"null", "1", "true", "[]", "{}"};
    // Null is left out for the two optional kinds because it reads as absent there, while the
    // required kinds list it as wrong.
    case Kind::OptionalText: return {"1", "false", "[]", "{}"};
    // 256 is one past the largest 8-bit value. -0, 3.0 and 3e0 equal whole numbers in range but
    // must still be refused, so a reader can't go through a floating-point value and round.
    case Kind::U8: return {"256", "-1", "-0", "3.0", "3e0", "\"3\"", "true", "null", "[]"};
    case Kind::U32: return {"4294967296", "-1", "-0", "1.0", "1e2", "\"1\"", "false", "null"};
    case Kind::U64: return {"18446744073709551616", "-1", "-0", "1.0", "1e3", "\"1\"", "true", "null"};
    // An empty array or object is refused because the nested records in these tables all have
    // required members.
    case Kind::Record: return {"null", "\"x\"", "1", "true", "[]", "{}"};
    case Kind::OptionalRecord: return {"\"x\"", "1", "true", "[]", "{}"};
    // The last two are arrays whose element is no record. A plain [] is missing from this row
    // because an empty list is a valid value.
    case Kind::List: return {"null", "{}", "\"x\"", "1", "[1]", "[null]"};
  }
  return {};
}

// This doubles as the expected result in the missing-member test: a record without the member must
// read exactly when this is true.
bool optional_kind(Kind kind) { return kind == Kind::OptionalText || kind == Kind::OptionalRecord; }

// Canonical record texts, each also the exact bytes its writer gives.
const std::string kKdf = R"({"timeCost":3,"memoryKiB":65536,"parallelism":4,"argon2Version":19})";
// This text is built from kKdf during start-up. Constants in one source file are initialised from
// top to bottom, so the pieces have to stay above the texts that join them.
const std::string kWrap =
    R"({"kdf":"argon2id","kdfParams":)" + kKdf +
    R"(,"saltPw":"c2FsdA","keyfileHash":"","hkdf":"hkdf-sha-256","hkdfSalt":"aGtkZg","cipher":"aes-256-gcm","nonce":"bm9uY2U","ciphertext":"Y3Q"})";
const std::string kRoot =
    R"({"kdf":"ecdh-p256-hkdf-sha-256","ephemeralPublicKey":"ZXBr","hkdfSalt":"c2x0","cipher":"aes-256-gcm","nonce":"bm4","ciphertext":"Y3Q"})";
// The index is 2^64 - 1, the largest value a U64 member can hold.
const std::string kChunk = R"({"index":18446744073709551615,"nonce":"bjE","ciphertext":"YzE"})";
// The memory figure is 2^32 - 1, the largest U32 value. It is carried into the version 1 header
// below and from there into the legacy file table.
const std::string kV1KdfMaxMemory =
    R"({"memoryKiB":4294967295,"iterations":3,"parallelism":4,"saltBase64":"c2FsdA=="})";
const std::string kV1HeaderMaxMemory = R"({"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","kdfParams":)" +
                                       kV1KdfMaxMemory +
                                       R"(,"cipher":"aes-256-gcm","ivBase64":"aXY=","createdAt":"a","updatedAt":"b"})";

// 4294967295 and 0 are both accepted here, so this reader checks the width of a number and not
// whether it makes a usable cost. wrong_values tries 4294967296, the first value past the limit.
std::vector<MemberSpec> kdf_members() {
  return {{"timeCost", "4294967295", Kind::U32},
          {"memoryKiB", "65536", Kind::U32},
          {"parallelism", "0", Kind::U32},
          {"argon2Version", "19", Kind::U32}};
}
// keyfileHash is plain Text with an empty value: the string may be empty, but the member may not
// be missing or null.
std::vector<MemberSpec> wrap_members() {
  return {{"kdf", "\"argon2id\"", Kind::Text},       {"kdfParams", kKdf, Kind::Record},
          {"saltPw", "\"c2FsdA\"", Kind::Text},      {"keyfileHash", "\"\"", Kind::Text},
          {"hkdf", "\"hkdf-sha-256\"", Kind::Text},  {"hkdfSalt", "\"aGtkZg\"", Kind::Text},
          {"cipher", "\"aes-256-gcm\"", Kind::Text}, {"nonce", "\"bm9uY2U\"", Kind::Text},
          {"ciphertext", "\"Y3Q\"", Kind::Text}};
}
std::vector<MemberSpec> root_members() {
  return {{"kdf", "\"ecdh-p256-hkdf-sha-256\"", Kind::Text},
          {"ephemeralPublicKey", "\"ZXBr\"", Kind::Text},
          {"hkdfSalt", "\"c2x0\"", Kind::Text},
          {"cipher", "\"aes-256-gcm\"", Kind::Text},
          {"nonce", "\"bm4\"", Kind::Text},
          {"ciphertext", "\"Y3Q\"", Kind::Text}};
}
// revokedAt is present with an empty string, which is a different state from missing or null. The
// last member is optional too, which matters when the array form is cut short.
std::vector<MemberSpec> grant_members() {
  return {{"deviceId", "\"ZGV2\"", Kind::Text},
          {"status", "\"revoked\"", Kind::Text},
          {"createdAt", "\"2026-01-02T03:04:05.5+00:00\"", Kind::Text},
          {"revokedAt", "\"\"", Kind::OptionalText},
          {"encryptionPublicKey", "\"ZW5j\"", Kind::Text},
          {"signingPublicKey", "\"c2ln\"", Kind::Text},
          {"rootKeyGrant", kRoot, Kind::OptionalRecord}};
}
// A version of 255 must read, so this reader takes whatever fits in 8 bits and leaves the choice
// of format to its callers. The devices list is built from grant_members, so a change to that
// table reaches this one and file_members as well.
std::vector<MemberSpec> header_members() {
  return {{"fileFormatVersion", "255", Kind::U8},
          {"schemaVersion", "0", Kind::U8},
          {"vaultId", "\"dmF1bHQ\"", Kind::Text},
          {"createdAt", "\"c\"", Kind::Text},
          {"updatedAt", "\"u\"", Kind::Text},
          {"cipherSuite", "\"suite\"", Kind::Text},
          {"credentialWrap", kWrap, Kind::Record},
          {"devices", "[" + object_text(pairs(grant_members())) + "]", Kind::List}};
}
std::vector<MemberSpec> revision_members() {
  return {{"recordId", "\"r1\"", Kind::Text},   {"revisionId", "\"v2\"", Kind::Text},
          {"deviceId", "\"ZGV2\"", Kind::Text}, {"parentRevisionId", "\"v1\"", Kind::OptionalText},
          {"timestamp", "\"t\"", Kind::Text},   {"nonce", "\"n\"", Kind::Text},
          {"ciphertext", "\"c\"", Kind::Text},  {"signature", "\"s\"", Kind::Text}};
}
std::vector<MemberSpec> chunk_members() {
  return {{"index", "18446744073709551615", Kind::U64},
          {"nonce", "\"bjE\"", Kind::Text},
          {"ciphertext", "\"YzE\"", Kind::Text}};
}
// A chunk size of 0 beside the largest plaintext size and one chunk must still read: the sizes are
// not checked against each other or against the list.
std::vector<MemberSpec> attachment_members() {
  return {{"attachmentId", "\"a\"", Kind::Text},
          {"ownerRecordId", "\"r1\"", Kind::Text},
          {"chunkSize", "0", Kind::U64},
          {"plaintextSize", "18446744073709551615", Kind::U64},
          {"chunks", "[" + kChunk + "]", Kind::List}};
}
std::vector<MemberSpec> manifest_members() {
  return {{"nonce", "\"n\"", Kind::Text}, {"ciphertext", "\"c\"", Kind::Text}};
}
// The nested texts come from the other tables, so one canonical file text passes through the
// header, grant, wrap, revision, attachment, chunk and manifest shapes at once.
std::vector<MemberSpec> file_members() {
  return {{"header", object_text(pairs(header_members())), Kind::Record},
          {"records", "[" + object_text(pairs(revision_members())) + "]", Kind::List},
          {"attachments", "[" + object_text(pairs(attachment_members())) + "]", Kind::List},
          {"manifest", object_text(pairs(manifest_members())), Kind::Record}};
}
std::vector<MemberSpec> v1_kdf_members() {
  return {{"memoryKiB", "4294967295", Kind::U32},
          {"iterations", "3", Kind::U32},
          {"parallelism", "4", Kind::U32},
          {"saltBase64", "\"c2FsdA==\"", Kind::Text}};
}
std::vector<MemberSpec> v1_header_members() {
  return {{"magic", "\"TOLVANE1\"", Kind::Text},     {"vaultVersion", "1", Kind::U8},
          {"kdf", "\"argon2id\"", Kind::Text},       {"kdfParams", kV1KdfMaxMemory, Kind::Record},
          {"cipher", "\"aes-256-gcm\"", Kind::Text}, {"ivBase64", "\"aXY=\"", Kind::Text},
          {"createdAt", "\"a\"", Kind::Text},        {"updatedAt", "\"b\"", Kind::Text}};
}
// salt_pw has an underscore here, while wrap_members spells it saltPw. Unknown names are skipped,
// so a reader looking for the wrong spelling would report a missing member and not a strange one.
std::vector<MemberSpec> v2_header_members() {
  return {{"fileFormatVersion", "2", Kind::U8},      {"kdfVersion", "1", Kind::U8},
          {"vaultId", "\"dmlk\"", Kind::Text},       {"salt_pw", "\"c2FsdA\"", Kind::Text},
          {"hkdfSalt", "\"aGs\"", Kind::Text},       {"kdfParams", kKdf, Kind::Record},
          {"cipher", "\"aes-256-gcm\"", Kind::Text}, {"nonce", "\"bm4\"", Kind::Text}};
}
std::vector<MemberSpec> legacy_members() {
  return {{"header", kV1HeaderMaxMemory, Kind::Record}, {"ciphertext", "\"Y3Q\"", Kind::Text}};
}

// A record added here is covered by all the tests below. Its table must list the members in array
// order, begin with a name whose first letter is lower-case ASCII, and give each member a value
// that its reader accepts.
std::vector<RecordSpec> all_specs() {
  return {
      spec("V2KdfParams", kdf_members(), read_v2_kdf_params),
      spec("CredentialWrapV3", wrap_members(), read_credential_wrap_v3),
      spec("DeviceRootGrantV3", root_members(), read_device_root_grant_v3),
      spec("DeviceGrantV3", grant_members(), read_device_grant_v3),
      spec("VaultFileHeaderV3", header_members(), read_vault_file_header_v3),
      spec("RecordRevisionV3", revision_members(), read_record_revision_v3),
      spec("AttachmentChunkV3", chunk_members(), read_attachment_chunk_v3),
      spec("AttachmentV3", attachment_members(), read_attachment_v3),
      spec("ManifestV3", manifest_members(), read_manifest_v3),
      spec("VaultFileV3", file_members(), read_vault_file_v3),
      spec("V1KdfParams", v1_kdf_members(), read_v1_kdf_params),
      spec("VaultFileHeaderV1", v1_header_members(), read_vault_file_header_v1),
      spec("VaultFileHeaderV2", v2_header_members(), read_vault_file_header_v2),
      spec("LegacyVaultFile", legacy_members(), read_legacy_vault_file),
  };
}

// tree_of records a test failure when the text is not JSON, so a typing slip in a table can't pass
// for a proper refusal by the reader.
bool accepts(const RecordSpec& s, const std::string& text) {
  JsonTree tree = tree_of(text);
  return s.accepts(tree.root());
}

// Each text gets its own tree, and both trees stay alive until the comparison is done.
bool same(const RecordSpec& s, const std::string& a, const std::string& b) {
  JsonTree ta = tree_of(a);
  JsonTree tb = tree_of(b);
  return s.same(ta.root(), tb.root());
}

// The object form is checked by itself first, so a failure shows whether the canonical text was
// refused or the two forms disagreed.
TEST(VaultFileShapes, CanonicalObjectAndArrayFormsReadAlike) {
  for (const RecordSpec& s : all_specs()) {
    SCOPED_TRACE(s.record);
    const std::string object = object_text(pairs(s.members));
    EXPECT_TRUE(accepts(s, object)) << object;
    EXPECT_TRUE(same(s, object, array_text(s.members, s.members.size())));
  }
}

TEST(VaultFileShapes, MemberOrderUnknownNamesAndEscapedNamesDoNotMatter) {
  for (const RecordSpec& s : all_specs()) {
    SCOPED_TRACE(s.record);
    const std::string canonical = object_text(pairs(s.members));
    auto members = pairs(s.members);
    // With the members reversed, a reader that relied on their order would fail or mix up values.
    std::reverse(members.begin(), members.end());
    // Unknown names of any kind, repeated, deeply nested, or differing from a
    // member only in letter case are skipped.
    std::string upper = s.members[0].name;
    // The shift works for lower-case ASCII letters, which all first members in the tables begin
    // with: timeCost becomes TimeCost.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    members.insert(members.begin() + 1, {"zz", R"({"deep":[[[{"x":null}]]]})"});
    // This is the second zz, so a repeated unknown name has to pass although a repeated known one
    // fails. Its value -0 is valid JSON that number members refuse, which shows that skipped
    // values are not held to those rules.
    members.insert(members.begin(), {"zz", "-0"});
    // A reader that ignored letter case would see this as a repeat of the first member and refuse
    // the record.
    members.emplace_back(upper, "{}");
    EXPECT_TRUE(same(s, canonical, object_text(members)));
    // A name written with an escape matches once unescaped.
    auto escaped = pairs(s.members);
    char hex[7];
    std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(escaped[0].first[0]));
    escaped[0].first = hex + escaped[0].first.substr(1);
    EXPECT_TRUE(same(s, canonical, object_text(escaped)));
  }
}

TEST(VaultFileShapes, MissingMembersFailUnlessOptional) {
  for (const RecordSpec& s : all_specs()) {
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      SCOPED_TRACE(s.record + "." + s.members[i].name);
      auto members = pairs(s.members);
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
      // One comparison covers both directions: a required member must cause a refusal, and an
      // optional one must not.
      EXPECT_EQ(accepts(s, object_text(members)), optional_kind(s.members[i].kind));
      if (optional_kind(s.members[i].kind)) {
        // Missing and null are both absent.
        auto with_null = pairs(s.members);
        with_null[i].second = "null";
        EXPECT_TRUE(same(s, object_text(members), object_text(with_null)));
        // The array form can't leave a place out, so null in that place is its way to say absent,
        // and it must give the same record as the shortened object.
        EXPECT_TRUE(same(s, object_text(members), [&] {
          auto a = s.members;
          a[i].value = "null";
          return array_text(a, a.size());
        }()));
      }
    }
  }
}

TEST(VaultFileShapes, RepeatedMembersFailEvenAfterNull) {
  for (const RecordSpec& s : all_specs()) {
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      SCOPED_TRACE(s.record + "." + s.members[i].name);
      auto members = pairs(s.members);
      // The null comes before the real value. For an optional member this catches a reader that
      // notices repeats by asking whether a value is already set, since null sets none. For a
      // required member the null alone is reason enough to refuse.
      members.insert(members.begin(), {s.members[i].name, "null"});
      EXPECT_FALSE(accepts(s, object_text(members)));
      auto twice = pairs(s.members);
      // The copy has the same name and value as the first, so even a harmless repeat is refused.
      twice.push_back(twice[i]);
      EXPECT_FALSE(accepts(s, object_text(twice)));
    }
  }
}

TEST(VaultFileShapes, WrongKindsFailInBothForms) {
  for (const RecordSpec& s : all_specs()) {
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      for (const std::string& wrong : wrong_values(s.members[i].kind)) {
        SCOPED_TRACE(s.record + "." + s.members[i].name + " = " + wrong);
        auto members = s.members;
        // One member is changed and the others keep accepted values, so a refusal can be put down
        // to this member.
        members[i].value = wrong;
        EXPECT_FALSE(accepts(s, object_text(pairs(members))));
        EXPECT_FALSE(accepts(s, array_text(members, members.size())));
      }
    }
  }
}

TEST(VaultFileShapes, ArrayFormNeedsExactlyEveryPlace) {
  for (const RecordSpec& s : all_specs()) {
    SCOPED_TRACE(s.record);
    const std::size_t n = s.members.size();
    // One place short fails even for DeviceGrantV3, whose last member is optional: a missing place
    // is not the same as null.
    EXPECT_FALSE(accepts(s, array_text(s.members, n - 1)));
    EXPECT_FALSE(accepts(s, array_text(s.members, n + 1)));
    EXPECT_FALSE(accepts(s, "[]"));
    // A record has to be an object or an array, so a bare scalar at the top is refused, null
    // included.
    for (const char* scalar : {"null", "true", "0", "\"text\""}) EXPECT_FALSE(accepts(s, scalar)) << scalar;
  }
}

}  // namespace
}  // namespace tolvane::core
