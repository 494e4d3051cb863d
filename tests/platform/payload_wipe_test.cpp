// Secret payload members leave no copy in released memory, whether the
// payload decodes or fails after the secret was read.
//
// Every block released while a decode runs is kept by the released-memory
// probe and searched for the secret's bytes afterwards.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "probe/released_memory.hpp"
#include "tests/platform/payload_test_support.hpp"

namespace tolvane::platform::payload_test {
namespace {

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kSecret = "wipe-probe-secret:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kSecretPrefix = "wipe-probe-secret:";

namespace probe {
// 1 when some block released during `fn` still held the secret, else 0.
template <class Fn>
int leaks_during(Fn&& fn) {
  const auto released = tolvane::testing::released_during(fn);
  EXPECT_FALSE(released.overflowed());
  return static_cast<int>(released.holds(kSecretPrefix));
}
}  // namespace probe

std::string with_secret(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '$') {
      out += kSecret;
    } else {
      out += c;
    }
  }
  return out;
}

struct WipeCase {
  const char* operation;
  const char* failing;  // '$' is the secret; a later member or element is at fault
  const char* valid;
  bool (*holds_secrets)(const PayloadRecord&);  // every secret member of the valid record holds the secret
};

bool is_secret(const SecureString& text) { return text.view() == kSecret; }
bool is_secret(const std::optional<SecureString>& text) { return text && is_secret(*text); }

// Every secret member of every record. In the object form the members are
// read in ascending order of their names, so the fault sits in a member whose
// name sorts after the secrets'; in the array form it sits after them.
const WipeCase kCases[] = {
    {"vault.unlock", R"(["v","$",5])", R"(["v","$","$"])",
     [](const PayloadRecord& r) {
       const auto& p = std::get<UnlockPayload>(r);
       return is_secret(p.password) && is_secret(p.keyfileBase64);
     }},
    {"vault.unlock", R"({"encryptedVault":"v","keyfileBase64":"$","password":"$","unpersisted":"no"})",
     R"({"encryptedVault":"v","keyfileBase64":"$","password":"$"})",
     [](const PayloadRecord& r) {
       const auto& p = std::get<UnlockPayload>(r);
       return is_secret(p.password) && is_secret(p.keyfileBase64);
     }},
    {"vault.create",
     R"({"keyfileBase64":"$","password":"$","plaintext":{"version":1,"id":"x","createdAt":"c","updatedAt":"u"},"zzz":1})",
     R"({"keyfileBase64":"$","password":"$","plaintext":{"version":1,"id":"x","createdAt":"c","updatedAt":"u"}})",
     [](const PayloadRecord& r) {
       const auto& p = std::get<VaultCreatePayload>(r);
       return is_secret(p.password) && is_secret(p.keyfileBase64);
     }},
    {"vault.rewrapCredentials", R"(["h","$","$","$",7])", R"(["h","$","$","$","$"])",
     [](const PayloadRecord& r) {
       const auto& p = std::get<RewrapCredentialsPayload>(r);
       return is_secret(p.currentPassword) && is_secret(p.currentKeyfileBase64) && is_secret(p.newPassword) &&
              is_secret(p.newKeyfileBase64);
     }},
    {"deviceUnlock.unlock", R"({"encryptedVault":"v","enrollmentBase64":"$","unpersisted":null})", R"(["v","$"])",
     [](const PayloadRecord& r) { return is_secret(std::get<DeviceUnlockPayload>(r).enrollmentBase64); }},
    {"security.checkPasswordReuse", R"({"sessionHandle":"h","password":"$","reveal":"nope"})",
     R"({"sessionHandle":"h","password":"$","reveal":"userVisible"})",
     [](const PayloadRecord& r) { return is_secret(std::get<SecurityPasswordReusePayload>(r).password); }},
    {"import.apply", R"(["h","keepass-kdbx","$","$","$",null,"UserVisible"])",
     R"(["h","keepass-kdbx","$","$","$",null,"userVisible"])",
     [](const PayloadRecord& r) {
       const auto& p = std::get<ImportApplyPayload>(r);
       return is_secret(p.sourceBase64) && is_secret(p.password) && is_secret(p.keyfileBase64);
     }},
    {"attachment.add", R"({"bytesBase64":"$","itemId":"i","name":"n","sessionHandle":"s","zz":1})",
     R"({"bytesBase64":"$","itemId":"i","name":"n","sessionHandle":"s"})",
     [](const PayloadRecord& r) { return is_secret(std::get<AttachmentAddPayload>(r).bytesBase64); }},
};

TEST(PayloadWipe, ProbeSeesASecretLeftInAnOrdinaryString) {
  EXPECT_GT(probe::leaks_during([] { std::string copy(with_secret("x$")); }), 0);
}

TEST(PayloadWipe, FailedDecodeLeavesNoSecretInReleasedMemory) {
  for (const WipeCase& c : kCases) {
    const std::string text = with_secret(c.failing);
    JsonValue payload = parse(text);
    JsonValue copy = payload.clone();
    bool refused_consumed = false;
    bool refused_copied = false;
    const int leaks = probe::leaks_during([&] {
      refused_consumed = !decode_operation_payload(c.operation, std::move(payload)).ok();
      refused_copied = !decode_operation_payload(c.operation, copy).ok();
      copy = JsonValue();
      payload = JsonValue();
    });
    EXPECT_TRUE(refused_consumed && refused_copied) << c.operation << " " << c.failing;
    EXPECT_EQ(leaks, 0) << c.operation << " " << c.failing;
  }
}

TEST(PayloadWipe, DecodedRecordHoldsTheSecretAndLeavesNoCopyWhenReleased) {
  for (const WipeCase& c : kCases) {
    const std::string text = with_secret(c.valid);
    JsonValue payload = parse(text);
    bool decoded_ok = false;
    bool holds_secret = false;
    const int leaks = probe::leaks_during([&] {
      auto decoded = decode_operation_payload(c.operation, std::move(payload));
      decoded_ok = decoded.ok();
      holds_secret = decoded_ok && c.holds_secrets(decoded.value());
      payload = JsonValue();
    });
    EXPECT_TRUE(decoded_ok && holds_secret) << c.operation << " " << c.valid;
    EXPECT_EQ(leaks, 0) << c.operation << " " << c.valid;
  }
}

}  // namespace
}  // namespace tolvane::platform::payload_test
