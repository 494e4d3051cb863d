// Attachments through the exported function, each as a ratio to the work no
// implementation can skip, measured in the same run on a vault created at the
// cheapest Argon2 cost the structure check accepts.
//
//   AttachmentAdd/<MiB held>  attachment.add of 25 MiB into a session whose
//                             file already holds that many MiB of attachments
//                             vs AES-256-GCM of the bytes in 1 MiB chunks +
//                             standard base64 decoding of the request's text +
//                             base64url of the chunks + SHA-256 of the
//                             ciphertexts (target <= 1.3 without attachments)
//   AttachmentRead            attachment.read of 25 MiB vs AES-256-GCM opening
//                             of the chunks + base64url decoding of the chunks
//                             + standard base64 of the bytes (target <= 1.3)
//   PrepareSaveOneEdit60MiB   vault.prepareSave after one item edit in a vault
//                             holding 60 MiB of attachments, in core (the
//                             file rebuild and the file written) vs writing
//                             that vault's file text alone (serialize_vault_file;
//                             target <= 1.5); `export_ratio`: the request
//                             through the exported function, reply included
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/document/document_copy.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/reopening_bound.hpp"
#include "platform/tolvane_platform.h"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::core;
using tolvane::bench::PairedTiming;
using tolvane::bench::thread_cpu_seconds;

constexpr std::size_t kMiB = 1'048'576;
constexpr std::size_t kAttachment = 25 * kMiB;
constexpr std::string_view kNow = "2026-02-01T00:00:00+00:00";

const std::string& vault_text() {
  static const std::string text = [] {
    const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
    const std::string document = R"({"version":1,"id":"doc","items":[{"id":"i1","name":"one",)" + stamps +
                                 R"(}],"folders":[],"settings":{},)" + stamps + "}";
    auto vault = detail::create_vault_v3_with({3, 65'536, 1, 19}, parse_vault_plaintext(document).value(),
                                              as_bytes(std::string_view("pw")), std::nullopt, std::nullopt,
                                              platform::kLibraryReopeningBound, system_random_source())
                     .value();
    SecureString out;
    write_vault_file_v3_json(vault.file, out);
    return std::string(out.view());
  }();
  return text;
}

SecureBytes noise(std::size_t size) {
  SecureBytes out(size);
  std::uint32_t x = 2463534242u;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::string send(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string text = reply == nullptr ? std::string() : std::string(reply);
  tolvane_native_string_free(reply);
  return text;
}

// A request whose reply is only released, as a host that hands it on would.
void send_and_release(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  benchmark::DoNotOptimize(reply);
  tolvane_native_string_free(reply);
}

std::string request(std::string_view operation, std::string_view payload) {
  return R"({"protocolVersion":1,"requestId":"bench","operation":")" + std::string(operation) + R"(","payload":)" +
         std::string(payload) + "}";
}

// The text of member `name` of a reply, found without reading it whole.
std::string member_text(const std::string& reply, std::string_view name) {
  const std::string marker = "\"" + std::string(name) + "\":\"";
  const std::size_t at = reply.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return reply.substr(start, reply.find('"', start) - start);
}

std::string unlock(std::string_view vault) {
  SecureString payload = SecureString(std::string_view("{\"encryptedVault\":"));
  append_json_string(payload, vault);
  payload.append(R"(,"password":"pw"})");
  return member_text(send(request("vault.unlock", payload.view())), "sessionHandle");
}

std::string session(const std::string& handle, std::string_view rest) {
  return R"({"sessionHandle":")" + handle + "\"," + std::string(rest) + "}";
}

std::string add_request(const std::string& handle, const std::string& bytes_base64) {
  return request("attachment.add",
                 session(handle, R"("itemId":"i1","name":"f","bytesBase64":")" + bytes_base64 + "\""));
}

// Adds `mib` MiB of attachments of at most 25 MiB each; the last id added.
std::string fill(const std::string& handle, std::size_t mib) {
  std::string id;
  while (mib > 0) {
    const std::size_t part = std::min<std::size_t>(mib, 25);
    id = member_text(send(add_request(handle, base64_encode(noise(part * kMiB)))), "id");
    mib -= part;
  }
  return id;
}

// What any add must do: decode the request's text, seal the chunks, write
// them as base64url and hash them for the manifest.
void add_baseline(const std::string& text, const crypto::Key32& key) {
  SecureBytes bytes = base64_decode(text).value();
  auto gcm = crypto::Aes256Gcm::create(key).value();
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  for (std::size_t at = 0; at < bytes.size(); at += kMiB) {
    const std::size_t length = std::min(kMiB, bytes.size() - at);
    auto sealed = gcm.seal(nonce, as_bytes(std::string_view("aad")), ByteSpan(bytes).subspan(at, length)).value();
    benchmark::DoNotOptimize(base64url_encode_secret(sealed));
    benchmark::DoNotOptimize(crypto::sha256(sealed));
  }
}

void BM_AttachmentAdd(benchmark::State& state) {
  const std::string handle = unlock(vault_text());
  fill(handle, static_cast<std::size_t>(state.range(0)));
  const std::string text = base64_encode(noise(kAttachment));
  const std::string add = add_request(handle, text);
  crypto::Key32 key;
  std::string last;
  PairedTiming timing;
  for (auto _ : state) {
    // The previous addition leaves the document, and its bytes the file with
    // a save, so that each timed addition starts from the same vault.
    if (!last.empty()) {
      send(request("attachment.remove", session(handle, R"("itemId":"i1","attachmentId":")" + last + "\"")));
      send(request("item.clearHistory", session(handle, R"("itemId":"i1")")));
      send_and_release(request("vault.prepareSave", R"({"sessionHandle":")" + handle + "\"}"));
    }
    std::string reply;
    timing.time(
        state, [&] { reply = send(add); }, [&] { add_baseline(text, key); });
    last = member_text(reply, "id");
    if (last.empty()) state.SkipWithError(reply.substr(0, 200).c_str());
  }
  timing.report(state, "chunked_gcm", kAttachment);
  send(request("system.lockAll", "{}"));
}

void BM_AttachmentRead(benchmark::State& state) {
  const std::string handle = unlock(vault_text());
  const SecureBytes bytes = noise(kAttachment);
  const std::string id = member_text(send(add_request(handle, base64_encode(bytes))), "id");
  const std::string read = request(
      "attachment.read", session(handle, R"("itemId":"i1","attachmentId":")" + id + R"(","reveal":"userVisible")"));
  // The sealed chunks as stored, for the baseline.
  crypto::Key32 key;
  auto gcm = crypto::Aes256Gcm::create(key).value();
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  std::vector<SecureString> chunks;
  for (std::size_t at = 0; at < bytes.size(); at += kMiB) {
    chunks.push_back(base64url_encode_secret(
        gcm.seal(nonce, as_bytes(std::string_view("aad")), ByteSpan(bytes).subspan(at, kMiB)).value()));
  }
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { send_and_release(read); },
        [&] {
          SecureBytes out(bytes.size());
          std::size_t written = 0;
          for (const SecureString& chunk : chunks) {
            SecureBytes sealed = base64url_decode(chunk.view()).value();
            SecureBytes plain = gcm.open(nonce, as_bytes(std::string_view("aad")), sealed).value();
            std::copy(plain.begin(), plain.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
            written += plain.size();
          }
          benchmark::DoNotOptimize(base64_encode_secret(out));
        });
  }
  timing.report(state, "chunked_gcm", kAttachment);
  send(request("system.lockAll", "{}"));
}

void BM_PrepareSaveOneEdit60MiB(benchmark::State& state) {
  // The vault with 60 MiB of attachments, as its text.
  SecureString file_text;
  {
    const std::string handle = unlock(vault_text());
    fill(handle, 60);
    auto reply = parse_json_value(send(request("vault.prepareSave", R"({"sessionHandle":")" + handle + "\"}")));
    file_text = reply.value().find("result")->find("encryptedVault")->as_string()->clone();
    send(request("system.lockAll", "{}"));
  }
  OpenedVault opened =
      open_vault_v3(std::get<VaultFileV3>(inspect_vault(file_text.view()).value()), as_bytes(std::string_view("pw")),
                    std::nullopt, std::nullopt, kNow, system_random_source())
          .value();
  // The first save grants the device; then each iteration edits the item.
  if (!rebuild_vault_file(opened.vault, opened.document, opened.changes, platform::kLibraryReopeningBound,
                          system_random_source()))
    state.SkipWithError("first save failed");
  const std::string export_handle = unlock(file_text.view());
  send(request("vault.prepareSave", R"({"sessionHandle":")" + export_handle + "\"}"));
  double export_seconds = 0;
  double baseline_seconds = 0;
  PairedTiming timing;
  std::uint64_t n = 0;
  for (auto _ : state) {
    TolvaneVaultPlaintext edited = clone_vault_document(opened.document);
    edited.items[0].as_object()->set("name", JsonValue(std::string_view(std::to_string(++n))));
    opened.changes.note(opened.document, edited);
    opened.document = std::move(edited);
    timing.time(
        state,
        [&] {
          if (!rebuild_vault_file(opened.vault, opened.document, opened.changes, platform::kLibraryReopeningBound,
                                  system_random_source()))
            state.SkipWithError("save failed");
          SecureString out;
          write_vault_file_v3_json(opened.vault.file, out);
          benchmark::DoNotOptimize(out);
        },
        [&] {
          const double start = thread_cpu_seconds();
          SecureString out;
          write_vault_file_v3_json(opened.vault.file, out);
          benchmark::DoNotOptimize(out);
          baseline_seconds += thread_cpu_seconds() - start;
        });
    send(request("item.update",
                 session(export_handle, R"("itemId":"i1","item":{"name":")" + std::to_string(n) + "\"}")));
    const double start = thread_cpu_seconds();
    benchmark::DoNotOptimize(send(request("vault.prepareSave", R"({"sessionHandle":")" + export_handle + "\"}")));
    export_seconds += thread_cpu_seconds() - start;
  }
  timing.report(state, "serialize_vault_file", file_text.size());
  state.counters["export_ratio"] = export_seconds / baseline_seconds;
  send(request("system.lockAll", "{}"));
}

BENCHMARK(BM_AttachmentAdd)->Arg(0)->Arg(36)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_AttachmentRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PrepareSaveOneEdit60MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
