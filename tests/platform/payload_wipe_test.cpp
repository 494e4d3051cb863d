// Secret payload members leave no copy in released memory, whether the
// payload decodes or fails after the secret was read.
//
// Global operator new/delete are routed through malloc/free here so that every
// block released while the probe is armed can be searched for the secret's
// bytes before it goes back to the heap.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "tests/platform/payload_test_support.hpp"

namespace tolvane::platform::payload_test {
namespace {

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kSecret = "wipe-probe-secret:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kSecretPrefix = "wipe-probe-secret:";

namespace probe {
thread_local bool armed = false;
thread_local int leaks = 0;

void inspect(const void* block, std::size_t size) noexcept {
  if (!armed || block == nullptr) return;
  if (memmem(block, size, kSecretPrefix.data(), kSecretPrefix.size()) != nullptr) ++leaks;
}

// Runs `fn` with the probe armed; gives the number of released blocks that
// still held the secret.
template <class Fn>
int leaks_during(Fn&& fn) {
  leaks = 0;
  armed = true;
  fn();
  armed = false;
  return leaks;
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

// Allocation routed through malloc so that delete can inspect each block before freeing it.
void operator delete(void* block, std::size_t size) noexcept {
  tolvane::platform::payload_test::probe::inspect(block, size);
  std::free(block);
}
void operator delete(void* block) noexcept {
  if (block != nullptr) tolvane::platform::payload_test::probe::inspect(block, malloc_usable_size(block));
  std::free(block);
}
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
