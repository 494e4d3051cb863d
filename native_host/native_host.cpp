#include "native_host/native_host.hpp"

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "native_host/result_channel.hpp"
#include "support/os/host_process.hpp"
#include "support/os/pipe_client.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::native_host {
namespace {

using ExchangeResult = Result<SecureBytes, os::PipeError>;
using ExchangeChannel = OneSlotChannel<ExchangeResult>;

static_assert(kNativeHostError.size() == 114);
static_assert(kExtensionBridgePipe.size() == 43);

// Body of the worker thread. It owns the request copy, gives it up as soon as
// the exchange is over, and never touches the standard streams.
void pipe_exchange_worker(ExchangeChannel::Sender sender, SecureBytes request, const std::string& pipe_path) noexcept {
  os::name_current_thread(kWorkerThreadName);
  try {
    ExchangeResult result = os::pipe_exchange(pipe_path, request);
    SecureBytes().swap(request);
    (void)sender.send(std::move(result));  // fails quietly once main stopped waiting
  } catch (...) {
    // Out of memory, or the channel's lock failed: as good as no result; main
    // answers with the error reply when the sender goes.
  }
}

// Reads one request frame from standard input; nothing when the input is
// empty, ends early or announces an invalid length. Bytes after the frame are
// left unread.
std::optional<SecureBytes> read_request_frame() {
  std::array<std::uint8_t, os::kFrameHeaderBytes> header{};
  if (!os::read_standard_input(header)) return std::nullopt;
  const std::uint32_t length = os::decode_frame_length(header);
  if (!os::frame_length_valid(length)) return std::nullopt;
  SecureBytes request(length);
  if (!os::read_standard_input(request)) return std::nullopt;
  return request;
}

// Sends the request to the worker and waits for its result until the deadline.
// Nothing means the error reply.
std::optional<SecureBytes> relay(const SecureBytes& request, const HostSettings& settings) {
  auto [sender, receiver] = ExchangeChannel::open();
  try {
    // The worker gets its own copies: it may outlive everything of main's.
    std::thread worker(pipe_exchange_worker, std::move(sender), request.clone(), std::string(settings.pipe_path));
    worker.detach();  // never joined; a worker still blocked ends with the process
  } catch (const std::exception&) {
    return std::nullopt;  // the thread could not be started
  }
  const auto deadline = std::chrono::steady_clock::now() + settings.deadline;
  std::optional<ExchangeResult> result = receiver.receive_until(deadline);
  if (!result || !result->ok()) return std::nullopt;
  return std::move(*result).value();
}

void write_reply_frame(std::span<const std::uint8_t> payload) {
  if (!os::frame_length_valid(payload.size())) return;
  const auto header = os::encode_frame_length(static_cast<std::uint32_t>(payload.size()));
  // A failed write is ignored; nothing further is written.
  if (os::write_standard_output(header)) (void)os::write_standard_output(payload);
}

}  // namespace

void run_native_host(const HostSettings& settings) noexcept {
  try {
    os::prepare_standard_streams();
    // Only this thread ever uses the standard streams, so reading the frame
    // and writing the reply need no further locking.
    const std::optional<SecureBytes> request = read_request_frame();
    if (!request) return;
    const std::optional<SecureBytes> reply = relay(*request, settings);
    if (reply) {
      write_reply_frame(*reply);
    } else {
      write_reply_frame(as_bytes(kNativeHostError));
    }
  } catch (...) {
    // Out of memory before anything was written: leave quietly.
  }
}

}  // namespace tolvane::native_host
