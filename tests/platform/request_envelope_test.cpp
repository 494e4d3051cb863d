// The exported functions and the request envelope: which reply each request
// text gets, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/request_processor.hpp"
#include "request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// The request id is empty because this refusal never echoes one, even when the text holds a
// readable id: a request with id "r" and its payload named twice still gets "requestId":"".
const std::string kInvalidRequest = error_reply("invalid_request", "The request envelope is invalid", "");
// The refused id is not echoed either, unlike in the unsupported_protocol reply, so the request
// with id "a b" is answered with an empty "requestId".
const std::string kInvalidRequestId = error_reply("invalid_request_id", "The request id is invalid", "");

// The id goes into the expected JSON as it stands, so a caller passes it already escaped in the
// form the reply uses. A slash sent as \/ is expected back as a plain /.
std::string unsupported_protocol(std::string_view id) {
  return error_reply("unsupported_protocol", "The native bridge protocol is not supported", id);
}

// The brackets nest around an empty innermost array, so the depth is exactly `levels`: 2 gives
// [[]].
std::string nested_payload(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A request whose envelope reads, recognised by the reply to an unknown operation.
const std::string kUnknownOperation =
    error_reply("unsupported_operation", "The requested operation is not supported", "r");

// One row of the table: the raw request bytes, which need not be valid JSON or UTF-8, and the
// complete reply expected for them.
struct EnvelopeCase {
  // Only printed when the row fails. Each row gives a string literal, so the bare pointer stays
  // valid for the whole run.
  const char* what;
  std::string request;
  std::string reply;
};

class EnvelopeTable : public ::testing::TestWithParam<EnvelopeCase> {};

// Comparing the whole text also pins the member order and spacing of the reply, not just its error
// code.
TEST_P(EnvelopeTable, AnswersExactly) { EXPECT_EQ(send(GetParam().request), GetParam().reply) << GetParam().what; }

// The longest accepted id. The 129-byte row appends one more "a" to it, so the two rows sit on
// either side of the limit.
const std::string kId128(128, 'a');

// The rows pin the order of the checks: JSON and envelope shape first, then version, id and
// operation. So version 2 with the id "bad id!" is answered as an unsupported protocol, while
// version 1 with "a b" is refused for its id although system.info exists. Reaching the
// unknown-operation reply proves that every earlier check passed. Tests are named by row index,
// since the descriptions contain spaces and punctuation that test names may not have; a row
// inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Requests, EnvelopeTable,
    ::testing::Values(
        // Shapes of the envelope.
        EnvelopeCase{"array form, three elements", R"([1,"r","no.such"])", kUnknownOperation},
        EnvelopeCase{"array form, four elements", R"([1,"r","no.such",{}])", kUnknownOperation},
        EnvelopeCase{"array form, two elements", R"([1,"r"])", kInvalidRequest},
        EnvelopeCase{"array form, five elements", R"([1,"r","no.such",{},{}])", kInvalidRequest},
        EnvelopeCase{"empty array", "[]", kInvalidRequest},
        EnvelopeCase{"members in any order", R"({"operation":"no.such","requestId":"r","protocolVersion":1})",
                     kUnknownOperation},
        EnvelopeCase{"an unknown member", R"({"protocolVersion":1,"requestId":"r","operation":"no.such","extra":1})",
                     kInvalidRequest},
        EnvelopeCase{"a member named twice",
                     R"({"protocolVersion":1,"requestId":"r","requestId":"r","operation":"no.such"})", kInvalidRequest},
        EnvelopeCase{"payload named twice",
                     R"({"protocolVersion":1,"requestId":"r","operation":"no.such","payload":{},"payload":{}})",
                     kInvalidRequest},
        EnvelopeCase{"member names are case-sensitive",
                     R"({"ProtocolVersion":1,"requestId":"r","operation":"no.such"})", kInvalidRequest},
        EnvelopeCase{"operation missing", R"({"protocolVersion":1,"requestId":"r"})", kInvalidRequest},
        EnvelopeCase{"requestId missing", R"({"protocolVersion":1,"operation":"no.such"})", kInvalidRequest},
        EnvelopeCase{"requestId not a string", R"({"protocolVersion":1,"requestId":7,"operation":"no.such"})",
                     kInvalidRequest},
        EnvelopeCase{"operation not a string", R"({"protocolVersion":1,"requestId":"r","operation":null})",
                     kInvalidRequest},
        EnvelopeCase{"a string", R"("system.info")", kInvalidRequest}, EnvelopeCase{"a number", "1", kInvalidRequest},
        EnvelopeCase{"null", "null", kInvalidRequest}, EnvelopeCase{"not JSON", "not json at all", kInvalidRequest},
        EnvelopeCase{"whitespace only", " \n", kInvalidRequest},
        EnvelopeCase{"whitespace around", " \t\r\n[1,\"r\",\"no.such\"] \t\r\n", kUnknownOperation},
        EnvelopeCase{"a byte after the value", R"([1,"r","no.such"]x)", kInvalidRequest},
        EnvelopeCase{"a second value", R"([1,"r","no.such"][])", kInvalidRequest},
        EnvelopeCase{"invalid UTF-8 in a string", "[1,\"r\",\"no.su\xff\"]", kInvalidRequest},
        EnvelopeCase{"a raw control byte in a string", "[1,\"r\",\"no.\x01\"]", kInvalidRequest},
        // Depth: the envelope is level 1, so 126 payload levels are the last accepted.
        EnvelopeCase{"127 levels", R"([1,"r","no.such",)" + nested_payload(126) + "]", kUnknownOperation},
        EnvelopeCase{"128 levels", R"([1,"r","no.such",)" + nested_payload(127) + "]", kInvalidRequest},
        // protocolVersion: an integer of 32 bits written as digits; other integers are versions we do not speak.
        EnvelopeCase{"version 1.0", R"([1.0,"r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version 1e0", R"([1e0,"r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version as a string", R"(["1","r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version -1", R"([-1,"r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version -0", R"([-0,"r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version 2^32", R"([4294967296,"r","no.such"])", kInvalidRequest},
        EnvelopeCase{"version 2^32-1", R"([4294967295,"r","no.such"])", unsupported_protocol("r")},
        EnvelopeCase{"version 0", R"([0,"r","no.such"])", unsupported_protocol("r")},
        // The version is tested before the identifier, and its reply echoes the identifier as sent.
        EnvelopeCase{"version 2, identifier with a space", R"([2,"bad id!","system.info"])",
                     unsupported_protocol("bad id!")},
        EnvelopeCase{"version 2, identifier needing escapes", R"([2,"a\"b\\c\u0001\u001f\/é","x"])",
                     unsupported_protocol(R"(a\"b\\c\u0001\u001f/é)")},
        EnvelopeCase{"version 2, empty identifier", R"([2,"","x"])", unsupported_protocol("")},
        // requestId: 1 to 128 of A-Z a-z 0-9 - . _
        EnvelopeCase{"identifier of every allowed byte", R"([1,"AZaz09-._","no.such"])",
                     error_reply("unsupported_operation", "The requested operation is not supported", "AZaz09-._")},
        EnvelopeCase{"identifier of 128 bytes", R"([1,")" + kId128 + R"(","no.such"])",
                     error_reply("unsupported_operation", "The requested operation is not supported", kId128)},
        EnvelopeCase{"identifier of 129 bytes", R"([1,")" + kId128 + R"(a","no.such"])", kInvalidRequestId},
        EnvelopeCase{"empty identifier", R"([1,"","no.such"])", kInvalidRequestId},
        EnvelopeCase{"identifier with a space", R"([1,"a b","no.such"])", kInvalidRequestId},
        EnvelopeCase{"identifier with a non-ASCII letter", R"([1,"caf\u00e9","no.such"])", kInvalidRequestId},
        EnvelopeCase{"identifier with a slash", R"([1,"a/b","no.such"])", kInvalidRequestId},
        EnvelopeCase{"identifier checked before the operation", R"([1,"a b","system.info",null])", kInvalidRequestId}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& p) { return "case" + std::to_string(p.index); });

TEST(Exports, ProtocolVersionIsOne) {
  EXPECT_EQ(tolvane_native_protocol_version(), 1u);
  EXPECT_EQ(tolvane_native_protocol_version(), 1u);
}

TEST(Exports, RefusesNullEmptyAndOversizedRequestsWithoutReadingThem) {
  const std::uint8_t byte = '[';
  // A pointer and length passed to the export unchanged. SIZE_MAX joins the plain
  // one-over-the-limit length because adding 1 to it wraps to 0, which would slip past a check
  // written as a sum.
  struct Bad {
    const std::uint8_t* data;
    std::size_t length;
  };
  // The oversized length points at one byte: it must be refused before any read.
  for (const Bad& bad :
       {Bad{nullptr, 10}, Bad{nullptr, 0}, Bad{&byte, 0}, Bad{&byte, kMaxRequestBytes + 1}, Bad{&byte, SIZE_MAX}}) {
    // Called directly rather than through `send`, whose string_view parameter cannot validly pair
    // a null pointer with a length of 10.
    char* reply = tolvane_native_request_json(bad.data, bad.length);
    // Building a std::string from a null pointer is undefined, so a null reply has to end the test
    // here.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply), kInvalidRequest) << bad.length;
    tolvane_native_string_free(reply);
  }
}

TEST(Exports, ReadsOnlyTheGivenLength) {
  // The bytes after the length would make the text invalid if they were read.
  const std::string buffer = R"([1,"r","no.such"]garbage)";
  // 17 is the length of [1,"r","no.such"] including both brackets, so the next byte is the "g" of
  // garbage. Reading even that one would turn the reply into the invalid-request error.
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(buffer.data()), 17);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply), kUnknownOperation);
  tolvane_native_string_free(reply);
}

TEST(Exports, AcceptsARequestOfExactlyTheLargestSize) {
  std::string request = R"([1,"big","system.info"])";
  // Trailing spaces are JSON whitespace, so the padding brings the size to the limit without
  // changing the value. One byte more is refused in the null and oversized test.
  request.resize(kMaxRequestBytes, ' ');
  const std::string reply = send(request);
  // Only the start is compared: it shows that the request succeeded under its own id, without
  // fixing what system.info reports.
  EXPECT_EQ(reply.rfind(R"({"protocolVersion":1,"requestId":"big","result":{)", 0), 0u) << reply.substr(0, 200);
}

TEST(Exports, FreeWipesEveryByteOfTheReplyFirstAndIgnoresNull) {
  // Counts the releases and inspects each buffer inside the callback, keeping only the findings,
  // because the memory may not be touched once the free has returned.
  struct ReleaseObserver final : RequestHooks {
    std::size_t releases = 0;
    std::size_t seen_size = 0;
    // Starts false, so the final check also fails if the hook is never called.
    bool all_zero = false;
    void reply_released(const char* buffer, std::size_t size) noexcept override {
      ++releases;
      seen_size = size;
      all_zero = std::all_of(buffer, buffer + size, [](char c) { return c == '\0'; });
    }
  } observer;
  InstalledHooks installed(observer);
  // Null is no reply: nothing is read, wiped or released.
  tolvane_native_string_free(nullptr);
  // Taken before the real reply is freed, so that a release wrongly reported for null is not
  // mistaken for that of the reply.
  const std::size_t releases_of_null = observer.releases;
  const std::string text = R"([1,"r","no.such"])";
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ASSERT_NE(reply, nullptr);
  // Measured before the free, which wipes the text. The extra 1 is the terminating zero, which
  // belongs to the buffer and must be reported as part of it.
  const std::size_t expected = std::strlen(reply) + 1;
  tolvane_native_string_free(reply);
  EXPECT_EQ(releases_of_null, 0u);
  EXPECT_EQ(observer.releases, 1u);
  EXPECT_EQ(observer.seen_size, expected);
  EXPECT_TRUE(observer.all_zero);
}

TEST(Exports, RepliesAreIndependentAllocations) {
  std::vector<char*> replies;
  for (int i = 0; i < 4; ++i) {
    const std::string text = R"([1,"r","no.such"])";
    // The request text dies at the end of each round, so a reply that pointed into it would no
    // longer be valid when compared below.
    replies.push_back(tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  for (char* reply : replies) {
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply), kUnknownOperation);
  }
  // Freed only after all four are compared, since freeing wipes the text. Replies sharing one
  // buffer would be freed more than once here.
  for (char* reply : replies) tolvane_native_string_free(reply);
}

}  // namespace
}  // namespace tolvane::platform
