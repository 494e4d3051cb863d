// The extension-bridge pipe client: the shared exchange against a scripted
// connector, and the Linux stand-in against real Unix-socket servers.
#include "support/os/pipe_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "bridge_server.hpp"
#include "host_test_support.hpp"

namespace tolvane::native_host::testing {
namespace {

using namespace std::chrono_literals;
using os::PipeError;
using os::PipeFailure;

// Copies a reply into a plain vector so that it can be compared with the expected bytes.
std::vector<std::uint8_t> to_vector(const SecureBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- The exchange itself, with a scripted connection ----

struct Script {
  int failing_attempts = 0;  // attempts that fail before one connects
  int attempts = 0;
  int pauses = 0;
  // Stays -1 until an attempt connects, then holds the number of pauses made before it.
  int pauses_before_connect = -1;
  std::vector<std::uint8_t> written;
  // Reply bytes are taken from the front, so what remains is what the client left unread.
  std::deque<std::uint8_t> to_read;
  bool closed = false;
};

// A connection whose state lives in a Script owned by the test. The exchange moves and destroys
// the connection, and the test can still look at the record afterwards.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(Script* script) : script_(script) {}
  // Clearing the source leaves one owner. Otherwise the temporary that open() returns from would
  // mark the script closed as it dies, and the closed checks would pass without the real
  // connection ever being released.
  ScriptedConnection(ScriptedConnection&& other) noexcept : script_(std::exchange(other.script_, nullptr)) {}
  ~ScriptedConnection() {
    if (script_ != nullptr) script_->closed = true;
  }
  Status<PipeError> write_all(std::span<const std::uint8_t> bytes) {
    script_->written.insert(script_->written.end(), bytes.begin(), bytes.end());
    return ok_value;
  }
  // Takes bytes one at a time, so a short script is used up before the failure: with {5, 0} a
  // four-byte read consumes both bytes and then reports EndOfStream.
  Status<PipeError> read_exact(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) {
      if (script_->to_read.empty()) return fail(PipeError{PipeFailure::EndOfStream, 0});
      b = script_->to_read.front();
      script_->to_read.pop_front();
    }
    return ok_value;
  }

 private:
  Script* script_;
};

// Supplies what exchange_frames needs from a connector: a Connection type, open() and pause().
struct ScriptedConnector {
  using Connection = ScriptedConnection;
  Script* script;
  Result<Connection, PipeError> open() {
    // Counted before the comparison, so failing_attempts = 19 makes attempts 1 to 19 fail and the
    // 20th connect, while 0 connects at once.
    ++script->attempts;
    if (script->attempts <= script->failing_attempts) {
      // Each failure carries its attempt number, so the last one is visible.
      return fail(PipeError{PipeFailure::Connect, static_cast<std::uint32_t>(script->attempts)});
    }
    script->pauses_before_connect = script->pauses;
    return ScriptedConnection(script);
  }
  // Counts without sleeping, which lets the tests go through all twenty attempts in no real time.
  void pause() { ++script->pauses; }
};

TEST(PipeExchange, TwentyAttemptsEachFollowedByAPauseThenTheLastFailure) {
  Script script;
  // Far more failures than the client makes attempts, so it is the client's own limit that ends
  // the loop.
  script.failing_attempts = 1000;
  ScriptedConnector connector{&script};
  const auto request = bytes_of("{}");
  const auto result = os::detail::exchange_frames(connector, request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (PipeError{PipeFailure::Connect, 20}));
  EXPECT_EQ(script.attempts, 20);
  EXPECT_EQ(script.pauses, 20);  // the 20th failure is followed by a pause too
}

TEST(PipeExchange, ConnectsOnALaterAttemptAndExchangesOneFrameEachWay) {
  Script script;
  // The highest value that still succeeds: the connection comes on the last permitted attempt.
  script.failing_attempts = 19;
  // A length of 2 in little-endian order, the payload "ok", and one byte too many.
  script.to_read = {2, 0, 0, 0, 'o', 'k', 'X'};
  ScriptedConnector connector{&script};
  const auto request = bytes_of("ping");
  const auto result = os::detail::exchange_frames(connector, request);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(to_vector(result.value()), bytes_of("ok"));
  EXPECT_EQ(script.attempts, 20);
  EXPECT_EQ(script.pauses_before_connect, 19);
  EXPECT_EQ(script.written, (std::vector<std::uint8_t>{4, 0, 0, 0, 'p', 'i', 'n', 'g'}));
  EXPECT_EQ(script.to_read.size(), 1u);  // bytes past the announced length stay unread
  EXPECT_TRUE(script.closed);
}

// Lengths are checked on an open connection, and a failure there is final: each row expects a
// single attempt and a closed connection. The first two rows have a valid reply waiting, so the
// refusal can come only from the request's length, and 0 bytes written shows that not even the
// header went out. The others have written 4 + 1 = 5 bytes before the reply fails.
TEST(PipeExchange, RefusesInvalidLengthsAfterConnecting) {
  struct Case {
    const char* name;
    std::size_t request_size;
    std::deque<std::uint8_t> reply;
    PipeFailure expected;
    std::size_t expected_written;
  };
  const Case cases[] = {
      {"empty request", 0, {1, 0, 0, 0, 'x'}, PipeFailure::InvalidData, 0},
      {"request above the limit", os::kMaxFrameBytes + 1, {1, 0, 0, 0, 'x'}, PipeFailure::InvalidData, 0},
      {"reply announcing 0", 1, {0, 0, 0, 0, 'x'}, PipeFailure::InvalidData, 5},
      {"reply announcing 1,048,577", 1, {0x01, 0x00, 0x10, 0x00, 'x'}, PipeFailure::InvalidData, 5},
      {"reply ends inside the length", 1, {5, 0}, PipeFailure::EndOfStream, 5},
      {"reply ends inside the payload", 1, {5, 0, 0, 0, 'a', 'b'}, PipeFailure::EndOfStream, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.to_read = c.reply;
    ScriptedConnector connector{&script};
    const std::vector<std::uint8_t> request(c.request_size, 'r');
    const auto result = os::detail::exchange_frames(connector, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.expected);
    EXPECT_EQ(script.written.size(), c.expected_written);
    EXPECT_EQ(script.attempts, 1);
    EXPECT_TRUE(script.closed);
  }
}

TEST(FrameLength, LittleEndianAndBounds) {
  // 0x00100000 is 1,048,576, the largest length allowed, and its one nonzero byte lands third.
  EXPECT_EQ(os::encode_frame_length(0x00100000), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(os::encode_frame_length(114), (std::array<std::uint8_t, 4>{0x72, 0x00, 0x00, 0x00}));
  // Four different bytes, so that any mix-up in their order changes the result.
  const std::array<std::uint8_t, 4> header{0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(os::decode_frame_length(header), 0x01020304u);
  EXPECT_FALSE(os::frame_length_valid(0));
  EXPECT_TRUE(os::frame_length_valid(1));
  EXPECT_TRUE(os::frame_length_valid(1'048'576));
  EXPECT_FALSE(os::frame_length_valid(1'048'577));
  EXPECT_FALSE(os::frame_length_valid(0xffffffffull + 1));
}

// ---- The Linux stand-in ----

// Sets XDG_RUNTIME_DIR for the duration of a test, then puts back the old value.
class RuntimeDir {
 public:
  explicit RuntimeDir(const char* value) {
    // Copied into a string before the variable changes, since setenv and unsetenv may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;
  ~RuntimeDir() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  // Empty when the variable was not set at all, which differs from set to an empty string; the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

constexpr std::string_view kTestPipe = R"(\\.\pipe\tolvane-test-bridge)";

class LinuxPipeClient : public ::testing::Test {
 protected:
  // The order of these three members matters. The other two are built from dir_, and destruction
  // runs backwards, so the environment is restored before the directory object goes.
  TempDir dir_;
  RuntimeDir runtime_{dir_.path().c_str()};
  // Has to end in the last part of kTestPipe, because the client derives its socket path from that
  // name and the runtime directory.
  std::string socket_ = dir_.path() + "/tolvane-test-bridge";
};

TEST_F(LinuxPipeClient, SocketPathRule) {
  EXPECT_EQ(os::pipe_socket_path(R"(\\.\pipe\Tolvane.Windows.ExtensionBridge.v1)"),
            dir_.path() + "/Tolvane.Windows.ExtensionBridge.v1");
  // Names with nothing after the prefix, with "." or "..", with a further separator, or with a
  // different prefix or none. The last one needs its explicit length of 12 (9 for the prefix, then
  // a, NUL, b): built from the pointer alone, the view would stop at the NUL and become the valid
  // name "a".
  for (const std::string_view bad : std::initializer_list<std::string_view>{
           R"(\\.\pipe\)", R"(\\.\pipe\..)", R"(\\.\pipe\.)", R"(\\.\pipe\a/b)", R"(\\.\pipe\a\b)",
           R"(\\server\pipe\x)", "//./pipe/x", "Tolvane.Windows.ExtensionBridge.v1",
           std::string_view("\\\\.\\pipe\\a\0b", 12)}) {
    EXPECT_EQ(os::pipe_socket_path(bad), std::nullopt) << bad;
  }
  // A Unix socket path on Linux has room for 108 bytes, so 120 characters cannot fit, whatever the
  // directory.
  const std::string long_name(120, 'n');
  EXPECT_EQ(os::pipe_socket_path(R"(\\.\pipe\)" + long_name), std::nullopt);
  {
    // Nested on top of the fixture's value, which comes back at the closing brace.
    RuntimeDir relative("relative/dir");
    EXPECT_EQ(os::pipe_socket_path(kTestPipe), std::nullopt);
  }
  {
    RuntimeDir unset(nullptr);
    EXPECT_EQ(os::pipe_socket_path(kTestPipe), std::nullopt);
  }
}

TEST_F(LinuxPipeClient, RepliesFromTheServer) {
  const auto largest = largest_payload();
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::uint8_t> request;
    std::optional<std::vector<std::uint8_t>> expected;  // nothing: a failure
    // Compared only in rows without an expected reply.
    PipeFailure failure = PipeFailure::Connect;
  };
  const Case cases[] = {
      {"echo", Reply::Echo, bytes_of(R"({"op":"ping"})"), bytes_of(R"({"op":"ping"})")},
      {"exactly 1,048,576 bytes each way", Reply::Echo, largest, largest},
      {"non-JSON reply passed through", Reply::Binary, bytes_of("{}"), binary_payload()},
      {"more bytes than announced", Reply::Extra, bytes_of("{}"), bytes_of("abc")},
      {"reply announcing 0", Reply::EmptyFrame, bytes_of("{}"), std::nullopt, PipeFailure::InvalidData},
      {"reply above the limit", Reply::OversizeFrame, bytes_of("{}"), std::nullopt, PipeFailure::InvalidData},
      {"server hangs up", Reply::Close, bytes_of("{}"), std::nullopt, PipeFailure::EndOfStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SecureBytes> reply;
    {
      // Each row starts its own server on the same path, and the block ends it before the next row
      // needs that path.
      BridgeServer server(socket_, c.reply);
      const auto result = os::pipe_exchange(kTestPipe, c.request);
      if (c.expected) {
        ASSERT_TRUE(result.ok()) << static_cast<int>(result.error().kind);
        EXPECT_EQ(to_vector(result.value()), *c.expected);
      } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.failure);
      }
      // Wait for the server to have recorded the request.
      for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(2ms);
      // The server records on its own thread, hence the wait above, which gives up after 500
      // sleeps of 2 ms, about one second.
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0], c.request);
    }
  }
}

TEST_F(LinuxPipeClient, NoServerFailsAfterTwentyPauses) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = os::pipe_exchange(kTestPipe, bytes_of("{}"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  // ENOENT, since no socket file was ever created at that path.
  EXPECT_EQ(result.error(), (PipeError{PipeFailure::Connect, ENOENT}));
  // Twenty pauses in at least 1000 ms means 50 ms or more for each on average.
  EXPECT_GE(elapsed, 1000ms);
  EXPECT_LT(elapsed, 5000ms);
}

TEST_F(LinuxPipeClient, ServerThatAppearsOrFreesUpBetweenAttempts) {
  struct Case {
    const char* name;
    ServerTiming timing;
  };
  const Case cases[] = {
      {"socket created after 300 ms", {.listen_after = 300ms}},
      {"backlog full for 300 ms", {.busy_for = 300ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeServer server(socket_, Reply::Echo, c.timing);
    const auto started = std::chrono::steady_clock::now();
    const auto result = os::pipe_exchange(kTestPipe, bytes_of("late"));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.ok()) << static_cast<int>(result.error().kind);
    EXPECT_EQ(to_vector(result.value()), bytes_of("late"));
    // The clock starts after the server is constructed, when part of its 300 ms may already be
    // over, so the bound allows 50 ms less.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 3000ms);
  }
}

TEST_F(LinuxPipeClient, OversizeRequestIsRefusedAfterConnectingWithNothingWritten) {
  BridgeServer server(socket_, Reply::Echo);
  const std::vector<std::uint8_t> request(os::kMaxFrameBytes + 1, 'r');
  const auto started = std::chrono::steady_clock::now();
  const auto result = os::pipe_exchange(kTestPipe, request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, PipeFailure::InvalidData);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
  // The client has already returned, but the server's thread may not have noticed the closed
  // connection yet.
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(server.requests().size(), 1u);    // it did connect ...
  // The server records an empty request for a connection that brought no frame.
  EXPECT_TRUE(server.requests()[0].empty());  // ... and sent nothing
}

TEST_F(LinuxPipeClient, PeerGoneDuringWriteIsAFailureNotASignal) {
  // A server that accepts and closes at once, before a 1 MiB request is written.
  const std::string path = socket_;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Bind and listen come before the thread and the exchange, so the very first attempt finds a
  // listener.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Accepts one connection and ends, so the join below relies on the client having connected.
  std::thread closer([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) ::close(fd);
  });
  // The largest size that passes the length check, and more than a socket normally buffers, so the
  // write is likely still going on when the peer closes.
  const std::vector<std::uint8_t> request(os::kMaxFrameBytes, 'r');
  const auto result = os::pipe_exchange(kTestPipe, request);  // SIGPIPE would end the test program
  // Joined before the checks: an ASSERT leaves the function, and destroying a thread that is still
  // joinable ends the program.
  closer.join();
  ::close(listener);
  ASSERT_FALSE(result.ok());
  // Timing decides which one is seen: a write to a closed peer, a reset while reading, or a plain
  // end of stream.
  EXPECT_TRUE(result.error().kind == PipeFailure::Write || result.error().kind == PipeFailure::EndOfStream ||
              result.error().kind == PipeFailure::Read);
}

}  // namespace
}  // namespace tolvane::native_host::testing
