// The union of two device registries: one grant per device, revocations
// kept, the earlier of two differing grants taken, and the flags that tell
// which side held something the other lacked.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sync/sync_comparison.hpp"

namespace tolvane::core {
namespace {

struct GrantSpec {
  // Left implicit so that {"a"} in the tables below becomes an active grant with default values;
  // copy list initialization would reject an explicit constructor. A row then spells out only the
  // fields it is about.
  GrantSpec(std::string device_id, std::string grant_status = "active",  // NOLINT(google-explicit-constructor)
            std::string created = "2024-01-01T00:00:00Z", std::optional<std::string> revoked = std::nullopt,
            std::string key_suffix = "k", std::string ciphertext = "w")
      : id(std::move(device_id)),
        status(std::move(grant_status)),
        created_at(std::move(created)),
        revoked_at(std::move(revoked)),
        keys(std::move(key_suffix)),
        wrapped(std::move(ciphertext)) {}

  std::string id;
  std::string status;
  std::string created_at;
  std::optional<std::string> revoked_at;
  std::string keys;     // both public key texts end in this
  std::string wrapped;  // the root grant's ciphertext; empty: none
};

DeviceGrantV3 grant(const GrantSpec& s) {
  DeviceGrantV3 g;
  g.device_id = SecureString(s.id);
  g.status = SecureString(s.status);
  g.created_at = SecureString(s.created_at);
  // An unset time leaves the field without a value, which is not the same as an empty text.
  if (s.revoked_at) g.revoked_at = SecureString(*s.revoked_at);
  g.encryption_public_key = SecureString("enc-" + s.keys);
  g.signing_public_key = SecureString("sig-" + s.keys);
  if (!s.wrapped.empty()) {
    // Only the ciphertext varies between specs; the other texts are fixed placeholders, so two
    // root grants differ exactly when their ciphertexts do.
    g.root_key_grant = DeviceRootGrantV3{SecureString(std::string_view("ecdh-p256-hkdf-sha-256")),
                                         SecureString(std::string_view("epk")),
                                         SecureString(std::string_view("salt")),
                                         SecureString(std::string_view("aes-256-gcm")),
                                         SecureString(std::string_view("nonce")),
                                         SecureString(s.wrapped)};
  }
  return g;
}

std::vector<DeviceGrantV3> grants(const std::vector<GrantSpec>& specs) {
  std::vector<DeviceGrantV3> out;
  for (const GrantSpec& s : specs) out.push_back(grant(s));
  return out;
}

// A revoked grant carries no root grant, hence the empty ciphertext. Keys and creation time equal
// the defaults, so beside an active {"a"} it is the same device and only the revocation can
// decide.
GrantSpec revoked(std::string id, std::string at) {
  return GrantSpec(std::move(id), "revoked", "2024-01-01T00:00:00Z", std::move(at), "k", "");
}

TEST(DeviceRegistryMerge, KeepsOneGrantPerDeviceAndFlagsEachSide) {
  enum From { L, R };
  struct Case {
    const char* name;
    std::vector<GrantSpec> local, remote;
    // For each merged grant in order: which side's grant it equals, and its index there.
    std::vector<std::pair<From, std::size_t>> merged;
    // A flag is set when its side contributed something the other lacked: a device, a revocation
    // or the preferred one of two grants. Despite the names, local_changed does not mean that the
    // local registry needs an update.
    bool local_changed, remote_changed;
  };
  // Revocation is weighed first and the earlier creation time next; with equal times the local
  // grant is taken and local_changed set. Two revocations at different times also keep the local
  // grant but set neither flag. The result is ordered by device id whatever the order of the
  // inputs: {c, a} and {b} give a, b, c, which is local 1, remote 0, local 0.
  const Case cases[] = {
      {"equal registries", {{"a"}, {"b"}}, {{"a"}, {"b"}}, {{L, 0}, {L, 1}}, false, false},
      {"a device only the local side holds", {{"a"}, {"b"}}, {{"b"}}, {{L, 0}, {L, 1}}, true, false},
      {"a device only the remote side holds", {{"b"}}, {{"a"}, {"b"}}, {{R, 0}, {L, 0}}, false, true},
      {"each side holds a device of its own, ids interleaved",
       {{"a"}, {"c"}},
       {{"b"}, {"d"}},
       {{L, 0}, {R, 0}, {L, 1}, {R, 1}},
       true,
       true},
      {"revoked locally", {revoked("a", "t1")}, {{"a"}}, {{L, 0}}, true, false},
      {"revoked remotely", {{"a"}}, {revoked("a", "t1")}, {{R, 0}}, false, true},
      {"revoked on both sides at different times", {revoked("a", "t1")}, {revoked("a", "t2")}, {{L, 0}}, false, false},
      {"the remote grant created earlier",
       {{"a", "active", "2024-02-01T00:00:00Z"}},
       {{"a", "active", "2024-01-01T00:00:00Z"}},
       {{R, 0}},
       false,
       true},
      {"the local grant created earlier",
       {{"a", "active", "2024-01-01T00:00:00Z"}},
       {{"a", "active", "2024-02-01T00:00:00Z"}},
       {{L, 0}},
       true,
       false},
      {"created together, other root grants",
       {{"a", "active", "c", {}, "k", "w1"}},
       {{"a", "active", "c", {}, "k", "w2"}},
       {{L, 0}},
       true,
       false},
      {"an unknown status beside an active grant", {{"a", "paused"}}, {{"a"}}, {{L, 0}}, true, false},
      {"lists out of order", {{"c"}, {"a"}}, {{"b"}}, {{L, 1}, {R, 0}, {L, 0}}, true, true},
      {"both empty", {}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DeviceGrantV3> local = grants(c.local);
    const std::vector<DeviceGrantV3> remote = grants(c.remote);
    auto merged = merge_device_registries(local, remote);
    ASSERT_TRUE(merged.ok());
    // Must stop the test on a mismatch, or the loop could read past the end of the merged devices.
    ASSERT_EQ(merged->devices.size(), c.merged.size());
    for (std::size_t i = 0; i < c.merged.size(); ++i) {
      const auto [side, at] = c.merged[i];
      // Compares whole grants, so a result that mixed fields of both sides would fail.
      EXPECT_TRUE(merged->devices[i] == (side == L ? local : remote)[at]) << i;
    }
    EXPECT_EQ(merged->local_changed, c.local_changed);
    EXPECT_EQ(merged->remote_changed, c.remote_changed);
  }
}

TEST(DeviceRegistryMerge, RefusesOneDeviceWithTwoIdentities) {
  struct Case {
    const char* name;
    std::vector<GrantSpec> local, remote;
  };
  // Same device id as the plain {"a"} grant but with different public keys, which makes it a
  // different identity under one id.
  GrantSpec other_keys("a");
  other_keys.keys = "x";
  GrantSpec other_keys_revoked = revoked("a", "t");
  other_keys_revoked.keys = "x";
  // No choice between grants is made here: differing keys fail the merge, even when both grants
  // are revoked. A device named twice within one registry fails as well, although the two entries
  // are identical.
  const Case cases[] = {
      {"other keys", {{"a"}}, {other_keys}},
      {"other keys, one side revoked", {revoked("a", "t")}, {other_keys_revoked}},
      {"one registry naming a device twice", {{"a"}, {"a"}}, {{"a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_device_registries(grants(c.local), grants(c.remote));
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, CoreErrorKind::CorruptVault);
  }
}

}  // namespace
}  // namespace tolvane::core
