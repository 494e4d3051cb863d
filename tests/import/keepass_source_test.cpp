// KeePass sources written at test time by pykeepass (KDBX 4, and KDBX 3 from a
// File::KeePass base) and sealed by hand, read through import_apply: the
// credentials table, the resource limits of the file, pykeepass's own reading
// of each file as the oracle for items, folders and attachment payloads, and
// the released-memory probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "import/import_apply.hpp"
#include "import/import_test_support.hpp"
#include "import/keepass_walk.hpp"
#include "keepass/gzip_fixtures.hpp"
#include "keepass/kdbx4_sealer.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_reader.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::imports {
namespace {

using keepass::test::Bytes;
using keepass::test::shell_quote;
using keepass::test::TempDir;
using testing::kFixedNow;
using testing::SequenceRandom;
using testing::text_of;

// One script has both parts: "make" writes a database and "dump" prints its reading of one as
// JSON.
std::string oracle_script() { return std::string(TOLVANE_SOURCE_DIR) + "/tests/import/keepass_oracle.py"; }

// The options are JSON text, passed to the script as a single quoted argument. A failed run gives
// empty bytes, which callers have to check. The file also stays in the directory under its name,
// where oracle() can read the same database that the import gets as bytes.
Bytes make_database(const TempDir& dir, const std::string& name, const std::string& options) {
  const auto out = dir.path() / name;
  if (!tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " make " + shell_quote(out.string()) + " " +
                               shell_quote(options))) {
    return {};
  }
  return keepass::test::read_file(out);
}

// The key file is given by path and its argument is left out when empty. No value means that the
// script failed or printed something that is not JSON.
std::optional<JsonValue> oracle(const std::filesystem::path& file, const std::string& password,
                                const std::string& key_file = {}) {
  const auto text =
      tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " dump " + shell_quote(file.string()) + " " +
                              shell_quote(password) + (key_file.empty() ? "" : " " + shell_quote(key_file)));
  if (!text) return std::nullopt;
  auto parsed = parse_json_value(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// No items or folders are set here, so after an import the document can be compared with the
// oracle entry by entry.
core::TolvaneVaultPlaintext empty_vault() {
  core::TolvaneVaultPlaintext document;
  document.version = 1;
  document.id = SecureString(std::string_view("vault-id"));
  document.created_at = SecureString(std::string_view("2023-01-01T00:00:00.000Z"));
  document.updated_at = SecureString(std::string_view("2023-01-01T00:00:00.000Z"));
  return document;
}

// An unset member and an empty one are different cases: an empty password counts as given and
// leads to a failed decryption, while no password and no key file is refused as missing
// credentials.
struct Credentials {
  std::optional<std::string> password;
  std::optional<Bytes> key_file;
  std::optional<bool> keep_folders;
};

Result<ImportOutcome, ApiError> import_file(const Bytes& file, const Credentials& credentials) {
  SequenceRandom random;
  KeePassOptions options;
  if (credentials.password) options.password = *credentials.password;
  // The option is a view of the caller's bytes, so the credentials must outlive the import_apply
  // call, as they do here.
  if (credentials.key_file) options.key_file = std::span<const std::uint8_t>(*credentials.key_file);
  options.keep_folder_structure = credentials.keep_folders;
  return import_apply(empty_vault(), ImportFormat::KeepassKdbx, file, options,
                      ServiceContext{kFixedNow, random, kNoReopeningBound});
}

// Success becomes "ok" and failure "code: message", so a table row checks both parts of an error
// with one string.
std::string outcome_of(const Bytes& file, const Credentials& credentials) {
  auto outcome = import_file(file, credentials);
  return outcome ? "ok" : std::string(outcome.error().code) + ": " + std::string(outcome.error().message);
}

// A 12-byte signature with the given second signature and major version.
Bytes signature(std::uint32_t second, std::uint16_t major) {
  Bytes out;
  keepass::sealing::put_u32(out, 0x9AA2D903);
  keepass::sealing::put_u32(out, second);
  // The version is two 16-bit numbers, low byte first: minor 1, then the major one, so major 5
  // gives the bytes 1, 0, 5, 0.
  out.insert(out.end(), {1, 0, static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(major >> 8)});
  // Padded well beyond the 12 bytes of the signature, so the length is not what gets these files
  // refused.
  out.resize(200, 0x41);
  return out;
}

// The Argon2 memory of a KDBX 4 header set to `bytes` in place, the header's
// SHA-256 made to match again (its HMAC cannot be: the key derivation that
// would check it is refused first).
Bytes with_argon2_memory(Bytes file, std::uint64_t bytes) {
  // The pattern ends right before the eight bytes of the value, so the loop below overwrites the
  // value in place and no length in the header changes.
  const Bytes key = {0x05, 0x01, 0x00, 0x00, 0x00, 'M', 0x08, 0x00, 0x00, 0x00};
  const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  if (at == file.end()) return {};
  // Low byte first: 512 MiB is 0x20000000, so the fourth byte becomes 0x20 and the other seven 0.
  for (std::size_t i = 0; i < 8; ++i) {
    *(at + static_cast<std::ptrdiff_t>(key.size() + i)) = static_cast<std::uint8_t>(bytes >> (8 * i));
  }
  // The header fields start after the 12 bytes of signature and version. A field is one id byte,
  // four length bytes and its data, so one with 32 bytes of data moves the end by 37. The field
  // with id 0 is the last and belongs to the header too. Reading with at() throws on a header cut
  // short instead of running past the file.
  std::size_t end = 12;
  for (;;) {
    const std::uint8_t id = file.at(end);
    std::size_t length = 0;
    for (std::size_t b = 0; b < 4; ++b) length |= static_cast<std::size_t>(file.at(end + 1 + b)) << (8 * b);
    end += 5 + length;
    if (id == 0) break;
  }
  // The hash covers the file from its first byte to the end of the last field and is stored
  // directly behind it. Left as it was, it would not match the changed header, and the file could
  // be refused as corrupt before its memory cost is looked at.
  const auto hash = crypto::sha256(std::span<const std::uint8_t>(file.data(), end));
  std::copy(hash.begin(), hash.end(), file.begin() + static_cast<std::ptrdiff_t>(end));
  return file;
}

// The key file exists twice with the same bytes: in key_file_, which the import is given, and on
// disk under key_path(), which the Python script reads. A test that changes one has to change the
// other. GoogleTest makes a new fixture for each test.
class KeePassSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/python3"));
    key_file_ = Bytes(64, 0);
    // The bytes run 3, 10, 17 and on, wrapping at 256. They are not hex digits, so the 64 bytes
    // cannot pass for a KeePass key written out in hex.
    for (std::size_t i = 0; i < key_file_.size(); ++i) key_file_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    keepass::test::write_file(dir_.path() / "key.bin", key_file_);
  }
  // Tests put this path into JSON text as it is, so it must hold no quote and no backslash.
  std::string key_path() const { return (dir_.path() / "key.bin").string(); }

  TempDir dir_;
  Bytes key_file_;
};

TEST_F(KeePassSource, CredentialsTable) {
  const Bytes password_only = make_database(dir_, "p.kdbx", R"({"attachments":false})");
  const Bytes both = make_database(dir_, "b.kdbx", R"({"attachments":false,"keyfile":")" + key_path() + "\"}");
  const Bytes key_only =
      make_database(dir_, "k.kdbx", R"({"attachments":false,"password":null,"keyfile":")" + key_path() + "\"}");
  ASSERT_FALSE(password_only.empty());
  ASSERT_FALSE(both.empty());
  ASSERT_FALSE(key_only.empty());
  const Bytes other_key(32, 0x77);
  // The same database with 512 MiB of Argon2 memory asked for. Right and wrong password must give
  // the same error, which shows that the cost is refused before the password is tried.
  const Bytes argon2_heavy = with_argon2_memory(password_only, 512ULL << 20);
  ASSERT_FALSE(argon2_heavy.empty());
  keepass::sealing::SealOptions gzip;
  gzip.gzip = true;
  // 100 MiB of zeros compress to a small stream, which is sealed as the payload of a valid file.
  // It passes decryption and has to be stopped while it is expanded, at the 64 MiB limit.
  const auto bomb_stream = tolvane::test::gzip_zeros(100ULL << 20);
  const Bytes bomb = keepass::sealing::seal_kdbx4(Bytes(bomb_stream.begin(), bomb_stream.end()), gzip);

  // Without a key file a wrong password cannot be told from a missing key file, so both give this
  // error. Once a key file was given too, the error says that the credentials are wrong.
  const std::string wrong_key_file = "missing_import_keyfile: Decryption failed; a KeePass key file might be required";
  const std::string kdf = "import_kdf_too_expensive: The KeePass database requests excessive key-derivation resources";
  struct Case {
    std::string name;
    // A reference, so a database used by several rows is not copied; the files named in this test
    // have to stay alive while the table is in use.
    const Bytes& file;
    Credentials credentials;
    std::string want;
  };
  const Bytes not_keepass(200, 0x50);
  const Bytes kdbx2 = signature(0xB54BFB66, 3);
  const Bytes kdb1 = signature(0xB54BFB65, 3);
  const Bytes major5 = signature(0xB54BFB67, 5);
  // One byte short of the 12-byte signature and version.
  const Bytes short_file(password_only.begin(), password_only.begin() + 11);
  // The order of the checks is part of what is tested. The rows without credentials for a file
  // that is not KeePass and for version 1 expect the error about the file, so the signature is
  // judged before the credentials. A valid file without credentials gets the error about those.
  const Case cases[] = {
      {"right password", password_only, {"pw", {}, {}}, "ok"},
      {"wrong password", password_only, {"nope", {}, {}}, wrong_key_file},
      {"empty password counts as given", password_only, {"", {}, {}}, wrong_key_file},
      {"wrong password with a key file",
       password_only,
       {"nope", other_key, {}},
       "wrong_import_credentials: The KeePass password or key file is incorrect"},
      {"password and key file", both, {"pw", key_file_, {}}, "ok"},
      {"key file missing", both, {"pw", {}, {}}, wrong_key_file},
      {"key file only", key_only, {{}, key_file_, {}}, "ok"},
      {"neither", password_only, {}, "missing_import_credentials: A KeePass password or key file is required"},
      {"not KeePass, no credentials",
       not_keepass,
       {},
       "corrupt_import: The source is not a valid KeePass KDBX database"},
      {"11 bytes", short_file, {"pw", {}, {}}, "corrupt_import: The source is not a valid KeePass KDBX database"},
      {"KDBX 2", kdbx2, {"pw", {}, {}}, "unsupported_import_version: Only KDBX 3 and KDBX 4 databases are supported"},
      {"version 1", kdb1, {}, "unsupported_import_version: Only KDBX 3 and KDBX 4 databases are supported"},
      {"major version 5", major5, {"pw", {}, {}}, "corrupt_import: The source is not a valid KeePass KDBX database"},
      {"Argon2 memory, right password", argon2_heavy, {"pw", {}, {}}, kdf},
      {"Argon2 memory, wrong password", argon2_heavy, {"nope", {}, {}}, kdf},
      {"gzip bomb", bomb, {"pw", {}, {}}, "import_source_too_large: KeePass expanded data exceeds the 64 MiB limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.file, c.credentials), c.want) << c.name;
}

// The path of a folder, outermost first, below the root import folder.
std::vector<std::string> folder_path(const JsonArray& folders, std::string id) {
  std::vector<std::string> path;
  // Climbs by parentId and puts each name in front: for a folder B in A the path is {B}, then {A,
  // B}. It stops at the first folder of the list, the root of the import, or at an id that is not
  // found, so an item without a folder gives an empty path. The root must stay first in the list
  // and the parents must form no loop.
  for (;;) {
    const auto found =
        std::find_if(folders.begin(), folders.end(), [&](const JsonValue& f) { return text_of(f, "id") == id; });
    if (found == folders.end() || found == folders.begin()) break;
    path.insert(path.begin(), text_of(*found, "name"));
    id = text_of(*found, "parentId");
  }
  return path;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(crypto::sha256(bytes)); }

// One version of the oracle's entry against the item the import made of it.
void expect_version(const JsonValue& want, const JsonValue& item, const ImportOutcome& outcome,
                    const std::string& where) {
  // The check serves entries and their history versions alike, so the trace says which of the two
  // failed, and for which title.
  SCOPED_TRACE(where + " " + text_of(want, "title"));
  EXPECT_EQ(text_of(item, "name"), text_of(want, "title"));
  EXPECT_EQ(text_of(item, "username"), text_of(want, "username"));
  EXPECT_EQ(text_of(item, "password"), text_of(want, "password"));
  EXPECT_EQ(text_of(item, "url"), text_of(want, "url"));
  EXPECT_EQ(text_of(item, "notes"), text_of(want, "notes"));
  EXPECT_EQ(text_of(item, "expiresAt"), text_of(want, "expires"));
  std::vector<std::string> tags;
  for (const JsonValue& t : *want.find("tags")->as_array()) tags.emplace_back(t.as_string()->view());
  std::vector<std::string> got_tags;
  for (const JsonValue& t : *item.find("tags")->as_array()) got_tags.emplace_back(t.as_string()->view());
  EXPECT_EQ(got_tags, tags);

  // Fields in key order, the empty ones left out, with their protection.
  std::vector<std::string> fields;
  // The oracle gives a value and a protected flag for each key. A protected field K with the value
  // v becomes "K=v concealed", the same text that is built below from the label, value and type of
  // a custom field. Comparing lists also checks the order.
  for (const auto& [key, value] : *want.find("fields")->as_object()) {
    const JsonArray& pair = *value.as_array();
    if (pair[0].as_string()->empty()) continue;
    fields.push_back(std::string(key.view()) + "=" + std::string(pair[0].as_string()->view()) +
                     (*pair[1].as_bool() ? " concealed" : " visible"));
  }
  std::vector<std::string> got_fields;
  for (const JsonValue& f : *item.find("customFields")->as_array()) {
    got_fields.push_back(text_of(f, "label") + "=" + text_of(f, "value") + " " + text_of(f, "type"));
  }
  EXPECT_EQ(got_fields, fields);

  // Attachments in name order, each with its own payload of the same bytes.
  std::vector<std::string> attachments;
  for (const JsonValue& a : *want.find("attachments")->as_array()) {
    attachments.push_back(std::string(a.as_array()->at(0).as_string()->view()) + " " +
                          std::string(a.as_array()->at(1).as_string()->view()));
  }
  std::vector<std::string> got_attachments;
  for (const JsonValue& ref : *item.find("attachments")->as_array()) {
    // An item holds only a reference with id, name and size; the bytes are in the outcome's
    // attachments and are found by that id.
    const auto payload =
        std::find_if(outcome.attachments.begin(), outcome.attachments.end(),
                     [&](const ImportAttachment& a) { return a.attachment_id.view() == text_of(ref, "id"); });
    // Fatal, since the iterator is used next. It ends this function but not the test that called
    // it.
    ASSERT_NE(payload, outcome.attachments.end());
    // For a history version this is the id of the item inside that version.
    EXPECT_EQ(payload->item_id.view(), text_of(item, "id"));
    EXPECT_EQ(*ref.find("size")->as_unsigned(), payload->data.size());
    // The oracle gives a digest and not the bytes, so the payload is hashed before the two are
    // compared.
    got_attachments.push_back(text_of(ref, "name") + " " + sha256_hex(payload->data));
  }
  EXPECT_EQ(got_attachments, attachments);
}

TEST_F(KeePassSource, ItemsMatchPykeepassReading) {
  struct File {
    std::string options;
    std::optional<bool> keep_folders;
  };
  // The rows cover both KDBX versions, the recycle bin setting left at its default, false and
  // null, and the folder option unset, off and on.
  const File files[] = {
      {R"({"version":4})", std::nullopt},
      {R"({"version":4,"recycle_bin_enabled":false})", false},
      {R"({"version":3})", true},
      {R"({"version":3,"recycle_bin_enabled":null})", std::nullopt},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.options);
    // The name is reused and the file overwritten in each round, so the oracle has to read it
    // before the next one is made.
    const Bytes file = make_database(dir_, "db.kdbx", f.options);
    ASSERT_FALSE(file.empty());
    const auto want = oracle(dir_.path() / "db.kdbx", "pw");
    ASSERT_TRUE(want);
    auto outcome = import_file(file, {"pw", {}, f.keep_folders});
    ASSERT_TRUE(outcome) << outcome.error().message;
    const JsonArray& entries = *want->as_array();
    const auto& items = outcome->document.items;
    // Items and entries are paired by position from here on, so the import must keep the oracle's
    // order. Fatal, because a shorter list would be read past its end.
    ASSERT_EQ(items.size(), entries.size());
    EXPECT_EQ(outcome->summary.imported, entries.size());
    // Leaving the option unset has to act like true.
    const bool keep = f.keep_folders.value_or(true);
    std::size_t attachments = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const JsonValue& entry = entries[i];
      const JsonValue& item = items[i];
      expect_version(entry, item, *outcome, "current");
      std::vector<std::string> path;
      for (const JsonValue& name : *entry.find("path")->as_array()) path.emplace_back(name.as_string()->view());
      EXPECT_EQ(folder_path(outcome->document.folders, text_of(item, "folderId")),
                keep ? path : std::vector<std::string>{});
      const JsonArray& versions = *entry.find("history")->as_array();
      const JsonValue* history = item.find("history");
      // An item may have no history member at all, which counts as no versions. The loop below
      // then does not run, so the null pointer is not followed.
      ASSERT_EQ(history == nullptr ? 0 : history->as_array()->size(), versions.size());
      for (std::size_t v = 0; v < versions.size(); ++v) {
        expect_version(versions[v], *history->as_array()->at(v).find("item"), *outcome, "version");
        attachments += versions[v].find("attachments")->as_array()->size();
      }
      attachments += entry.find("attachments")->as_array()->size();
    }
    // Each reference has a payload of its own, those in history versions included. An attachment
    // that an entry and two of its versions share is expected three times.
    EXPECT_EQ(outcome->attachments.size(), attachments);
    if (!keep) {
      // With folders off, the root folder of the import is the only one made.
      EXPECT_EQ(outcome->document.folders.size(), 1U);
    }
  }
}

TEST_F(KeePassSource, OneTimeCodeFieldsAndTheEmptyAttachment) {
  for (const char* version : {R"({"version":4})", R"({"version":3})"}) {
    SCOPED_TRACE(version);
    const Bytes file = make_database(dir_, "db.kdbx", version);
    auto outcome = import_file(file, {"pw", {}, {}});
    ASSERT_TRUE(outcome) << outcome.error().message;
    std::map<std::string, const JsonValue*> by_name;
    // The pointers lead into the items of this outcome, so the map is good only while the outcome
    // lives and its items are not changed. Of two items with one name, the later would win.
    for (const JsonValue& item : outcome->document.items) by_name[text_of(item, "name")] = &item;
    struct Case {
      std::string item, secret, algorithm, issuer;
      std::uint64_t digits, period;
    };
    const Case cases[] = {
        {"With issuer", "JBFHX9CSUMMI2IFV", "SHA1", "Example", 6, 30},
        {"Without issuer", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "SHA256", "<none>", 8, 60},
        {"Bare secret", "JBFHX9CSUMMI2IFV", "SHA1", "<none>", 6, 30},
    };
    for (const Case& c : cases) {
      // Checked before the lookup, because operator[] on a missing name would insert a null
      // pointer and the next line would follow it.
      ASSERT_TRUE(by_name.count(c.item)) << c.item;
      const JsonValue* totp = by_name[c.item]->find("totp");
      ASSERT_NE(totp, nullptr) << c.item;
      EXPECT_EQ(text_of(*totp, "secret"), c.secret);
      EXPECT_EQ(text_of(*totp, "algorithm"), c.algorithm);
      EXPECT_EQ(text_of(*totp, "issuer"), c.issuer);
      EXPECT_EQ(*totp->find("digits")->as_unsigned(), c.digits);
      EXPECT_EQ(*totp->find("period")->as_unsigned(), c.period);
    }
    // This entry gets no one-time code, but it still has one custom field.
    EXPECT_EQ(by_name["Refused"]->find("totp"), nullptr);
    EXPECT_EQ(by_name["Refused"]->find("customFields")->as_array()->size(), 1U);
    const JsonArray& refs = *by_name["Kept attachment"]->find("attachments")->as_array();
    ASSERT_EQ(refs.size(), 2U);
    // An attachment of zero bytes is kept with its name and size 0, and not dropped as empty.
    EXPECT_EQ(text_of(refs[0], "name"), "empty.bin");
    EXPECT_EQ(*refs[0].find("size")->as_unsigned(), 0U);
  }
}

TEST_F(KeePassSource, KeyFileOnlyDatabaseImports) {
  const Bytes file = make_database(dir_, "k.kdbx", R"({"password":null,"keyfile":")" + key_path() + "\"}");
  ASSERT_FALSE(file.empty());
  // The "-" fills the place of the password, since the key file is the argument after it.
  const auto want = oracle(dir_.path() / "k.kdbx", "-", key_path());
  ASSERT_TRUE(want);
  // The password is left unset here. An empty string would count as a given password and be used
  // along with the key file.
  auto outcome = import_file(file, {{}, key_file_, {}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(outcome->document.items.size(), want->as_array()->size());
  for (std::size_t i = 0; i < outcome->document.items.size(); ++i) {
    expect_version(want->as_array()->at(i), outcome->document.items[i], *outcome, "current");
  }
}

TEST_F(KeePassSource, NothingOfTheDatabaseIsLeftInReleasedMemory) {
  const Bytes file = make_database(dir_, "db.kdbx", R"({"password":"probe-password-4711"})");
  ASSERT_FALSE(file.empty());
  // A string that is not in the database would pass without testing anything, so these have to
  // keep in step with what the script writes.
  const char* secrets[] = {
      "probe-password-4711",     "s3cret \xC3\xBC",  "newer-password", "bytes every version holds", "kept.txt",
      "shared attachment bytes", "JBFHX9CSUMMI2IFV", "t-123"};
  // Declared outside the probe, because the imported document rightly holds these secrets. Its
  // memory is still in use when the probe ends, so the search covers what the import gave back
  // along the way.
  std::optional<Result<ImportOutcome, ApiError>> outcome;
  // Made before the probe starts and released after it ends, so this plain copy of the password is
  // not found by the search.
  const Credentials credentials{"probe-password-4711", {}, {}};
  const auto released = tolvane::testing::released_during([&] { outcome.emplace(import_file(file, credentials)); });
  ASSERT_TRUE(*outcome) << (*outcome).error().message;
  // Not finding a secret proves something only if the probe kept all that was released.
  EXPECT_FALSE(released.overflowed());
  for (const char* secret : secrets) EXPECT_FALSE(released.holds(std::string_view(secret))) << secret;

  // A walk that fails part-way (its second batch of identifiers cannot be
  // drawn) wipes what it made and the database alike.
  const Bytes larger = make_database(dir_, "larger.kdbx", R"({"password":"probe-password-4711","extra_entries":200})");
  ASSERT_FALSE(larger.empty());
  // Here the options and the result live inside the probe, so what a failed import leaves behind
  // is released and searched as well.
  const auto refused = tolvane::testing::released_during([&] {
    KeePassOptions options;
    options.password = "probe-password-4711";
    SequenceRandom random;
    // The first draw succeeds and the second fails. The 200 extra entries need more identifiers
    // than one draw gives, so the failure comes when some items are already made.
    random.fail_from(1);
    auto failed = import_apply(empty_vault(), ImportFormat::KeepassKdbx, larger, options,
                               ServiceContext{kFixedNow, random, kNoReopeningBound});
    // The message shows that the import failed at the random source. A refusal at the password
    // would reach the search without any entry having been read.
    EXPECT_EQ(failed ? "ok" : failed.error().message, "The native bridge failed safely");
  });
  EXPECT_FALSE(refused.overflowed());
  for (const char* secret : secrets) EXPECT_FALSE(refused.holds(std::string_view(secret))) << secret;
}

}  // namespace
}  // namespace tolvane::imports
