// The KeePass reader's parsers of untrusted bytes. The first input byte picks
// one, the rest is its input:
//
//   0  variant dictionary: whatever parses must write back to bytes that parse
//      to the same dictionary; the KDF is then selected from it, and a
//      derivation runs when its parameters are cheap or above the limits
//      (which must refuse it before any work).
//   1  key file: composition never fails and gives the same component twice;
//      a file that is not read as XML follows the length rules.
//   2  gunzip with the 64 MiB cap, against a plain one-shot inflate of the
//      first member into a small buffer: when that finishes, both agree.
//   3  version-1 records: two 16-bit counts, then content for the group and
//      entry readers; what they build must hang together.
//   4  a version-1 file as it comes, its transform rounds cut to below 64,
//      opened with the password "fuzz".
//   5  a version-1 file sealed as the tests seal theirs: 32-bit flags (AES
//      forced), 16-bit group and entry counts, then the plaintext, encrypted
//      under "fuzz" with the header's hash over the content, so the records
//      are reached.
//   6  a whole KeePass file opened with a fixed password (signature, outer
//      headers, header hash, block streams).
//   7  a KDBX 4 inner header, then the HMAC block stream under a fixed key.
//   8  the input sealed into a valid KDBX 4 file (fixed key, two AES-KDF
//      rounds, ChaCha20; the second byte picks gzip and the block size), so
//      that inflate, the inner header and the XML stage see it: the streamed
//      open must give the same result and text as the steps run one after
//      the other on whole buffers.
//   9  the XML stage on arbitrary bytes: its one pass must give the same
//      result and text as the budget scan followed by reading and conversion.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keepass/format/decompress.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/key_file_xml.hpp"
#include "keepass/format/variant_dictionary.hpp"
#include "keepass/kdb/header.hpp"
#include "keepass/kdb/open_kdb.hpp"
#include "keepass/kdb/records.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/xml/convert.hpp"
#include "keepass/xml/stage.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"
#include "tests/keepass/kdb/kdb_fixture.hpp"
#include "tests/keepass/kdbx4_sealer.hpp"
#include "tests/keepass/reader_context.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::keepass;
using Bytes = std::span<const std::uint8_t>;

void check(bool condition) {
  if (!condition) std::abort();
}

void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_entry(std::vector<std::uint8_t>& out, std::uint8_t type, const std::string& key, Bytes value) {
  out.push_back(type);
  put_u32(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  put_u32(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

std::vector<std::uint8_t> write_dictionary(const VariantDictionary& dictionary) {
  std::vector<std::uint8_t> out = {0x00, 0x01};
  for (const auto& [key, value] : dictionary) {
    std::vector<std::uint8_t> v;
    std::uint8_t type = 0;
    if (const auto* u32 = std::get_if<std::uint32_t>(&value)) {
      type = 0x04, put_u32(v, *u32);
    } else if (const auto* u64 = std::get_if<std::uint64_t>(&value)) {
      type = 0x05, put_u32(v, *u64, 8);
    } else if (const auto* b = std::get_if<bool>(&value)) {
      type = 0x08, v.push_back(*b ? 1 : 0);
    } else if (const auto* i32 = std::get_if<std::int32_t>(&value)) {
      type = 0x0C, put_u32(v, static_cast<std::uint32_t>(*i32));
    } else if (const auto* i64 = std::get_if<std::int64_t>(&value)) {
      type = 0x0D, put_u32(v, static_cast<std::uint64_t>(*i64), 8);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      type = 0x18, v.assign(text->begin(), text->end());
    } else {
      type = 0x42, v = std::get<std::vector<std::uint8_t>>(value);
    }
    put_entry(out, type, key, v);
  }
  out.push_back(0x00);
  return out;
}

void run_kdf(const KeePassKdf& kdf) {
  const std::array<std::uint8_t, 32> composite{};
  const auto engine = make_keepass_kdf(kdf);
  if (const auto* aes = std::get_if<AesKdf>(&kdf)) {
    if (aes->rounds > kMaxAesKdfRounds) {
      auto out = engine.transform_key(composite);
      check(!out.ok() && out.error().kind == KeePassCryptoError::Kind::ResourceLimit);
    } else if (aes->rounds <= 1000) {
      auto out = engine.transform_key(composite);
      check(out.ok() == (aes->seed.size() == 32));
      if (out.ok()) check(out->size() == 32);
    }
    return;
  }
  const auto& argon = std::get<Argon2Kdf>(kdf);
  const bool over = argon.memory > kMaxArgon2MemoryBytes || argon.iterations > kMaxArgon2Iterations ||
                    argon.parallelism > kMaxArgon2Parallelism;
  if (over) {
    auto out = engine.transform_key(composite);
    check(!out.ok() && out.error().kind == KeePassCryptoError::Kind::ResourceLimit);
  } else if (argon.memory <= 256 * 1024 && argon.iterations <= 2 && argon.parallelism <= 4) {
    auto out = engine.transform_key(composite);
    if (out.ok()) check(out->size() == 32);
    if (!out.ok()) check(out.error().kind == KeePassCryptoError::Kind::Argon2);
  }
}

void fuzz_variant_dictionary(Bytes input) {
  auto parsed = parse_variant_dictionary(input);
  if (!parsed) {
    check(!format_variant_dictionary_error(parsed.error()).empty());
    return;
  }
  const auto written = write_dictionary(*parsed);
  auto again = parse_variant_dictionary(written);
  check(again.ok() && *again == *parsed);

  auto kdf = select_keepass_kdf(std::move(*parsed));
  if (!kdf) {
    check(!format_keepass_kdf_error(kdf.error()).empty());
    return;
  }
  run_kdf(*kdf);
}

void fuzz_key_file(Bytes input) {
  KeePassBytesReader reader(input);
  auto key = keepass_key_with_keyfile(KeePassKey{}, reader);
  check(key.ok() && key->key_file && Bytes(*key->key_file).size() == input.size());
  auto components = compose_keepass_key(*key);
  check(components.ok() && components->size() == 1);
  const SecureBytes again = keepass_key_file_component(input);
  check((*components)[0] == again);
  if (!read_xml_key_file(input) && input.size() != 64 && input.size() != 32) {
    check(again.size() == 32 && std::equal(again.begin(), again.end(), crypto::sha256(input).begin()));
  }
  release_keepass_key(std::move(*key));
}

// The first gzip member inflated in one go into at most `room` bytes: the
// bytes when the member ends within that, nothing when inflate gives up on
// the data, and `undecided` when the room or the input ran out first.
enum class Reference { Done, Refused, Undecided };

Reference reference_gunzip(Bytes input, std::size_t room, std::vector<std::uint8_t>& out) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) return Reference::Undecided;
  out.assign(room, 0);
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return Reference::Done;
  if (rc == Z_DATA_ERROR) return Reference::Refused;
  return Reference::Undecided;
}

void fuzz_gunzip(Bytes input) {
  auto ours = gunzip_limited(input);
  if (ours) check(ours->size() <= kMaxExpandedBytes);
  std::vector<std::uint8_t> expected;
  switch (reference_gunzip(input, 1 << 20, expected)) {
    case Reference::Done:
      check(ours.ok() && ours->size() == expected.size() &&
            std::equal(expected.begin(), expected.end(), ours->begin()));
      break;
    case Reference::Refused: check(!ours.ok() && ours.error().message != kExpandedDataLimitMessage); break;
    case Reference::Undecided: break;
  }
}

// Every group reached from the root once, every entry in the group it names,
// every attachment owned by the entry naming it and held protected.
void check_kdb_database(const KeePassDatabase& db) {
  std::size_t groups = 0, entries = 0;
  std::vector<GroupId> walk{db.root};
  while (!walk.empty()) {
    const GroupId id = walk.back();
    walk.pop_back();
    ++groups;
    const KeePassGroup& g = resolve_group_ref({&db, id});
    for (const GroupId& child : g.children.items()) {
      check(resolve_group_ref({&db, child}).parent == id);
      walk.push_back(child);
    }
    for (const EntryId& e : g.entries.items()) {
      const KeePassEntry& entry = resolve_entry_ref({&db, e, std::nullopt});
      check(entry.parent == id && entry.fields.size() <= 5);
      for (const auto& [name, attachment] : entry.attachments) {
        const KeePassAttachment& a = resolve_attachment_ref({&db, attachment});
        check(a.data.is_protected() && a.owners.count(EntryVersion{e, std::nullopt}) == 1);
      }
      ++entries;
    }
  }
  check(groups == db.groups.size() && entries == db.entries.size());
}

void check_kdb_failure(const KeePassOpenError& error) {
  using K = KeePassOpenError::Kind;
  check(error.kind == K::Kdb1Format || error.kind == K::UnexpectedEof || error.kind == K::Key ||
        error.kind == K::Cryptography);
  check(!format_keepass_open_error(error).empty());
}

void fuzz_kdb_records(Bytes input) {
  ByteReader reader(input);
  std::uint16_t group_count = 0, entry_count = 0;
  if (!reader.read_u16_le(group_count) || !reader.read_u16_le(entry_count)) return;
  KeePassDatabase db = new_keepass_database(GroupId{});
  auto groups = read_kdb_groups(db, group_count, reader, keepass::test::reader_context());
  if (!groups) return check_kdb_failure(groups.error());
  check(db.groups.size() == std::size_t{group_count} + 1 && groups->count(0) == 1);
  auto entries = read_kdb_entries(db, *groups, entry_count, reader, keepass::test::reader_context());
  if (!entries) return check_kdb_failure(entries.error());
  check(db.entries.size() == entry_count);
  check_kdb_database(db);
}

void open_kdb_with_fuzz_password(Bytes file) {
  const KeePassKey key = keepass_key_with_password(KeePassKey{}, "fuzz");
  auto db = open_kdb(file, key, keepass::test::reader_context());
  if (!db) return check_kdb_failure(db.error());
  check(db->config.version.kind == KeePassVersion::Kind::Kdb1);
  check(resolve_group_ref(root_group_ref(*db)).name.view() == "Root");
  check_kdb_database(*db);
}

void fuzz_kdb_file(Bytes input) {
  std::vector<std::uint8_t> file(input.begin(), input.end());
  if (file.size() >= 124) file[120] &= 0x3F, file[121] = file[122] = file[123] = 0;
  open_kdb_with_fuzz_password(file);
}

void fuzz_sealed_kdb(Bytes input) {
  ByteReader reader(input);
  keepass::test::KdbSeal seal;
  std::uint16_t group_count = 0, entry_count = 0;
  if (!reader.read_u32_le(seal.flags) || !reader.read_u16_le(group_count) || !reader.read_u16_le(entry_count)) return;
  const Bytes plain = reader.rest();
  const std::size_t drop = plain.empty() ? 0 : std::min<std::size_t>(plain.back(), plain.size());
  seal.flags |= keepass::kKdbFlagAes;
  seal.groups = group_count;
  seal.entries = entry_count;
  seal.password = "fuzz";
  seal.content_hash = crypto::sha256(plain.first(plain.size() - drop));
  open_kdb_with_fuzz_password(keepass::test::seal_kdb(seal, plain));
}

KeePassKey fixed_key() { return keepass_key_with_password(KeePassKey{}, "pw"); }

std::string open_text(Bytes file) {
  auto db = open_keepass_database(file, fixed_key(), keepass::test::reader_context());
  return db.ok() ? std::string("ok") : format_keepass_open_error(db.error());
}

void fuzz_kdbx_file(Bytes input) { check(open_text(input) != ""); }

void fuzz_inner_header_and_blocks(Bytes input) {
  auto inner = read_kdbx4_inner_header(input);
  if (inner) {
    check(inner->size <= input.size());
  } else {
    check(!format_kdbx4_inner_header_error(inner.error()).empty());
  }
  std::array<std::uint8_t, 64> base{};
  auto blocks = read_hmac_block_stream(input, base);
  if (blocks) check(blocks->size() <= input.size());
}

// The steps of a KDBX 4 opening after the key check, each on the whole
// output of the one before: the order in which they are specified.
std::string stepwise_text(Bytes file, Bytes blocks, const sealing::SealOptions& o) {
  const sealing::Bytes seed(32, 0x11), iv(12, 0x22), kdf_seed(32, 0x33);
  const auto pw =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(o.password.data()), o.password.size()));
  const auto transformed = transform_aes_kdf(AesKdf{kdf_seed, o.rounds}, crypto::sha256(pw)).value();
  const auto master = crypto::sha256({seed, transformed});
  const std::uint8_t one = 1;
  const auto base = crypto::sha512({seed, transformed, std::span(&one, 1)});
  (void)file;
  auto joined = read_hmac_block_stream(blocks, base);
  if (!joined) return format_block_stream_error(joined.error());
  auto stream = crypto::StreamCipher::create(crypto::StreamCipherKind::ChaCha20, master, iv);
  stream->apply(*joined);
  auto expanded = o.gzip ? gunzip_limited(*joined) : copy_limited(*joined);
  if (!expanded) return expanded.error().message;
  auto inner = read_kdbx4_inner_header(*expanded);
  if (!inner) return format_kdbx4_inner_header_error(inner.error());
  auto cipher = make_inner_stream_cipher(inner->stream, inner->stream_key);
  auto db = parse_kdbx_xml(Bytes(*expanded).subspan(inner->size), inner->binaries, cipher);
  return db.ok() ? std::string("ok") : format_keepass_xml_error(db.error());
}

void fuzz_sealed(Bytes input) {
  if (input.empty()) return;
  sealing::SealOptions o;
  o.gzip = (input[0] & 1) != 0;
  o.block_size = std::size_t{1} << (4 + (input[0] >> 1) % 16);
  input = input.subspan(1);
  const auto file = sealing::seal_kdbx4(input, o);
  const std::size_t header =
      sealing::outer_header(o, sealing::Bytes(32, 0x11), sealing::Bytes(12, 0x22), sealing::Bytes(32, 0x33)).size();
  const std::string streamed = open_text(file);
  check(streamed == stepwise_text(file, Bytes(file).subspan(header + 64), o));
}

// The stage's one pass against its steps one by one: the budget scan, then
// reading and conversion; same outcome and text.
void fuzz_xml_stage(Bytes input) {
  const auto key = input.first(std::min<std::size_t>(input.size(), 8));
  auto cipher = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, key);
  auto db = parse_kdbx_xml(input, {}, cipher);
  const std::string text = db ? std::string("ok") : format_keepass_xml_error(db.error());
  check(!text.empty());
  std::string stepwise;
  if (auto scan = check_xml_structure_budget(input); !scan) {
    stepwise = format_keepass_xml_error(scan.error());
  } else {
    auto stepwise_cipher = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, key);
    auto converted = convert_kdbx_xml(input, {}, stepwise_cipher);
    stepwise = converted ? std::string("ok") : format_keepass_xml_error(converted.error());
  }
  check(text == stepwise);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes input(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0: fuzz_variant_dictionary(input); break;
    case 1: fuzz_key_file(input); break;
    case 2: fuzz_gunzip(input); break;
    case 3: fuzz_kdb_records(input); break;
    case 4: fuzz_kdb_file(input); break;
    case 5: fuzz_sealed_kdb(input); break;
    case 6: fuzz_kdbx_file(input); break;
    case 7: fuzz_inner_header_and_blocks(input); break;
    case 8: fuzz_sealed(input); break;
    default: fuzz_xml_stage(input); break;
  }
  return 0;
}
