#include "support/crypto/argon2.hpp"

#include <argon2.h>

#include <algorithm>
#include <limits>
#include <span>

#include "support/crypto/argon2_work_area.hpp"
#include "support/os/memory.hpp"

namespace tolvane::crypto {
namespace {

// libargon2's allocation callbacks carry no context. It allocates on the
// calling thread, before the lane threads start, so the huge-page choice of
// the current call travels in a thread-local.
thread_local bool t_huge_pages = true;

// One Argon2 memory block (RFC 9106).
constexpr std::size_t kBlockBytes = 1024;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

Argon2Error error_of(int code) { return {code, argon2_error_message(code)}; }

template <class T>
bool fits_u32(T n) {
  return n <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

int allocate_argon2_work_area(std::uint8_t** memory, std::size_t bytes) {
  *memory = static_cast<std::uint8_t*>(os::allocate_zeroed_region(bytes, t_huge_pages));
  return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

// libargon2 overwrites its work area with zeros before it hands it back (its
// memory clearing is on unless a build turns it off), so the area is not
// written a second time. Its first and last blocks show whether that
// happened; only when they do not is the whole area overwritten here.
void release_argon2_work_area(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr || bytes == 0) return;
  const std::span<const std::uint8_t> area(memory, bytes);
  const std::size_t probe = std::min(bytes, kBlockBytes);
  if (!all_zero(area.first(probe)) || !all_zero(area.last(probe))) secure_wipe(memory, bytes);
  os::release_zeroed_region(memory, bytes);
}

Result<SecureBytes, Argon2Error> argon2_hash(const Argon2Params& params, ByteSpan password, ByteSpan salt,
                                             std::size_t output_length, ByteSpan secret, ByteSpan associated_data) {
  if (!fits_u32(password.size())) return fail(error_of(ARGON2_PWD_TOO_LONG));
  if (!fits_u32(secret.size())) return fail(error_of(ARGON2_SECRET_TOO_LONG));
  if (!fits_u32(associated_data.size())) return fail(error_of(ARGON2_AD_TOO_LONG));
  if (!fits_u32(salt.size())) return fail(error_of(ARGON2_SALT_TOO_LONG));
  if (!fits_u32(output_length)) return fail(error_of(ARGON2_OUTPUT_TOO_LONG));
  if (params.version != ARGON2_VERSION_10 && params.version != ARGON2_VERSION_13) {
    return fail(error_of(ARGON2_INCORRECT_PARAMETER));
  }

  SecureBytes out(output_length);
  // libargon2 takes non-const pointers but only reads its inputs (no clearing
  // flags are set).
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(output_length);
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = params.version;
  ctx.allocate_cbk = allocate_argon2_work_area;
  ctx.free_cbk = release_argon2_work_area;
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  const bool previous = t_huge_pages;
  t_huge_pages = params.huge_pages;
  const int rc = argon2_ctx(&ctx, params.variant == Argon2Variant::Argon2d ? Argon2_d : Argon2_id);
  t_huge_pages = previous;
  if (rc != ARGON2_OK) return fail(error_of(rc));
  return out;
}

}  // namespace tolvane::crypto
