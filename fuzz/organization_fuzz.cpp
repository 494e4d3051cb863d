// Random sequences of folder and tag operations on a small document.
//
// Each operation takes its byte for the kind and bytes that pick its names,
// identifiers and item lists from small pools (one pool text comes from the
// input itself); a successful operation's document is where the next one
// starts. Nothing may crash; every returned document validates, keeps
// `knownTags` sorted without repeats, lists its tags in byte order, and the
// folder tree, which starts without loops, never gains one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/document/validation.hpp"
#include "fuzz/fuzz_support.hpp"
#include "items/folders.hpp"
#include "items/tags.hpp"
#include "support/json/json_reader.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace {

using namespace tolvane;

using fuzz::check;

// The starting document is the same for each run, so what follows depends on the input alone. It
// holds cases the operations have to cope with: item `t` carries `deletedAt`, item `b` sits in
// folder `f1`, `f2` is a child of `f1`, and the metadata of tag `Z` is a number where that of
// `work` is an object.
core::TolvaneVaultPlaintext base_document() {
  constexpr std::string_view kText =
      R"({"version":1,"id":"v","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z",)"
      R"("items":[{"id":"a","name":"A","tags":["work","Z"],"createdAt":"2026-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2026-01-01T00:00:00.000Z"},{"id":"b","name":"B","tags":["é"],"folderId":"f1",)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"},)"
      R"({"id":"t","name":"T","tags":["old"],"deletedAt":"2026-01-02T00:00:00.000Z",)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"}],)"
      R"("folders":[{"id":"f1","name":"One","parentId":null,"createdAt":"2026-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2026-01-01T00:00:00.000Z"},{"id":"f2","name":"Two","parentId":"f1",)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"}],)"
      R"("settings":{"knownTags":["Z","known"],"tagMetadata":{"work":{"id":"w","createdAt":"c"},"Z":7}}})";
  auto parsed = core::parse_vault_plaintext(kText);
  // The checks after each operation mean something only if the document was valid to begin with.
  check(parsed.ok() && core::validate_vault_model(*parsed).ok());
  return std::move(parsed).value();
}

// Reads the input a byte at a time; past its end every byte is zero.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  bool done() const { return at_ >= data_.size(); }
  // Because zeros follow the end, an operation that starts on the last byte still gets its picks,
  // and a count read there is 0, so loops over counts end.
  std::uint8_t next() { return at_ < data_.size() ? data_[at_++] : 0; }
  // A text of up to 16 input bytes, any bytes at all.
  std::string text() {
    // The length is 0 to 16: a byte of 20 gives 20 % 17 = 3 characters. If the input ends early,
    // the remainder of the text is filled with NUL bytes.
    const std::size_t length = next() % 17;
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(next());
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Names that differ only in surrounding spaces, blank and empty names, and the same accented
// letter as one code point and as a letter with a combining mark. Some occur in the base document,
// so that operations also hit existing tags.
const std::vector<std::string_view> kNames = {"work", " work ", "Z", "é",  "e\xCC\x81", "\xF0\x9F\x98\x80",
                                              "old",  "known",  "",  "  ", "new"};

struct Pools {
  std::string free_text;
  // With 11 names, a pick that leaves 11 modulo 12 takes the free text, and others index modulo
  // 11: 11 and 23 give the free text, 12 gives entry 1. The view may point into `free_text`, which
  // must stay unchanged while the view is in use.
  std::string_view name(Bytes& in) const {
    const std::uint8_t pick = in.next();
    return pick % (kNames.size() + 1) == kNames.size() ? std::string_view(free_text) : kNames[pick % kNames.size()];
  }
  // Zero to three names; the same one may come up more than once, so handlers also get lists with
  // repeats.
  std::vector<SecureString> names(Bytes& in) const {
    std::vector<SecureString> out;
    for (std::size_t n = in.next() % 4; n > 0; --n) out.emplace_back(name(in));
    return out;
  }
  static std::vector<SecureString> item_ids(Bytes& in) {
    static const std::string_view kIds[] = {"a", "b", "t", "none", ""};
    std::vector<SecureString> out;
    for (std::size_t n = in.next() % 4; n > 0; --n) out.emplace_back(kIds[in.next() % 5]);
    return out;
  }
  // An identifier of a folder the document holds, one it does not, or none.
  static std::optional<std::string> folder_id(Bytes& in, const core::TolvaneVaultPlaintext& d) {
    const std::uint8_t pick = in.next();
    if (pick % 4 == 0) return std::nullopt;
    // The test for an empty folder list also guards the modulo below against division by zero.
    // With the two base folders, pick 2 gives `f1` and pick 3 gives `f2`.
    if (pick % 4 == 1 || d.folders.empty()) return std::string("missing");
    const JsonValue* id = d.folders[pick % d.folders.size()].find("id");
    return id && id->as_string() ? std::string(id->as_string()->view()) : std::string();
  }
};

// The result points into the argument's string, so callers keep the optional in a local until the
// handler has returned.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// A missing array passes. The comparison is strict, so equal neighbours fail as well as misplaced
// ones; string views compare as unsigned bytes, which puts `Z` before `known` and both before `é`.
void check_sorted_texts(const JsonValue* array) {
  if (!array) return;
  check(array->is_array());
  std::string_view last;
  // Without this flag an empty text in first place would fail, since it is not greater than the
  // empty starting value of `last`.
  bool first = true;
  for (const JsonValue& element : *array->as_array()) {
    check(element.is_string());
    const std::string_view name = element.as_string()->view();
    check(first || last < name);
    last = name;
    first = false;
  }
}

// Every parent chain ends: no folder reaches itself.
void check_no_loops(const core::TolvaneVaultPlaintext& d) {
  std::unordered_map<std::string_view, std::string_view> parents;
  for (const JsonValue& folder : d.folders) {
    const JsonValue* id = folder.find("id");
    const JsonValue* parent = folder.find("parentId");
    // A folder whose `parentId` is null gets no entry, and that is what ends a chain in the walk
    // below.
    if (id && id->as_string() && parent && parent->as_string()) {
      parents.emplace(id->as_string()->view(), parent->as_string()->view());
    }
  }
  for (const auto& entry : parents) {
    std::unordered_set<std::string_view> seen;
    // From `f2` the walk visits `f2`, then looks up `f1`, finds no entry and stops. Were `f1` also
    // under `f2`, the walk would come back to `f2`, and the second insert would fail the check.
    for (auto at = parents.find(entry.first); at != parents.end(); at = parents.find(at->second)) {
      check(seen.insert(at->first).second);
    }
  }
}

void check_document(const core::TolvaneVaultPlaintext& d) {
  check(core::validate_vault_model(d).ok());
  check_sorted_texts(d.settings.find("knownTags"));
  check_no_loops(d);
  // The listing is kept in a local because `last` and `name` are views into its texts.
  const JsonValue listing = items::handle_organization_list(d);
  std::string_view last;
  bool first = true;
  for (const JsonValue& entry : *listing.find("tags")->as_array()) {
    const std::string_view name = entry.find("name")->as_string()->view();
    check(first || last < name);
    last = name;
    first = false;
  }
}

// A template because the handlers may return different result types; it needs only a `document`
// member. A refused operation leaves `d` as it was, and a new document is checked before it
// replaces the old one.
template <class Written>
void adopt(core::TolvaneVaultPlaintext& d, Result<Written, ApiError> out) {
  if (!out) return;
  check_document(out->document);
  d = std::move(out->document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(std::span<const std::uint8_t>(data, size));
  Pools pools;
  pools.free_text = in.text();
  core::TolvaneVaultPlaintext d = base_document();
  fuzz::CountingRandom random;
  const ServiceContext request{UtcDateTime{1'780'000'000'000}, random, kNoReopeningBound};
  // The cap bounds the work per input. The end of input is tested only between operations, so one
  // already begun runs to completion on zeros.
  for (int step = 0; step < 32 && !in.done(); ++step) {
    switch (in.next() % 12) {
      case 0: adopt(d, items::handle_tag_create(d, pools.name(in), request)); break;
      case 1: adopt(d, items::handle_tag_delete(d, pools.name(in), request)); break;
      case 2: {
        // Taken in its own statement because C++ leaves the evaluation order of arguments open;
        // two reads in one call could swap names between compilers. The other cases separate their
        // reads for the same reason.
        const std::string_view from = pools.name(in);
        adopt(d, items::handle_tag_rename(d, from, pools.name(in), request));
        break;
      }
      case 3: {
        const std::vector<SecureString> sources = pools.names(in);
        adopt(d, items::handle_tag_merge(d, sources, pools.name(in), request));
        break;
      }
      case 4: {
        const std::vector<SecureString> ids = Pools::item_ids(in);
        adopt(d, items::handle_tag_add_to_items(d, ids, pools.names(in), request));
        break;
      }
      case 5: {
        const std::vector<SecureString> ids = Pools::item_ids(in);
        adopt(d, items::handle_tag_remove_from_items(d, ids, pools.name(in), request));
        break;
      }
      case 6: {
        items::TagMetadataChange change;
        // Bits choose which fields are set: 9 (1 + 8) sets `deprecated` to false and gives
        // aliases, leaving the icon unset. Bit 2 matters only together with bit 1.
        const std::uint8_t given = in.next();
        const std::string_view tag = pools.name(in);
        // Read even when bit 8 is clear, and kept in a local because `change.aliases` is only a
        // span over it.
        const std::vector<SecureString> aliases = pools.names(in);
        if (given & 1) change.deprecated = (given & 2) != 0;
        if (given & 4) change.icon = pools.name(in);
        if (given & 8) change.aliases = std::span<const SecureString>(aliases);
        adopt(d, items::handle_tag_update_metadata(d, tag, change, request));
        break;
      }
      case 7: {
        const std::optional<std::string> parent = Pools::folder_id(in, d);
        adopt(d, items::handle_folder_create(d, pools.name(in), view(parent), std::nullopt, request));
        break;
      }
      case 8: {
        const std::optional<std::string> folder = Pools::folder_id(in, d);
        // Folder and parent are picked independently, so a folder can be offered itself or its own
        // descendant as parent. Picks 2 and 3 on the base folders ask for `f1` under `f2`, which
        // would close a loop if it were accepted.
        const std::optional<std::string> parent = Pools::folder_id(in, d);
        const std::optional<std::string_view> icon =
            in.next() % 2 ? std::optional<std::string_view>(pools.name(in)) : std::nullopt;
        adopt(d, items::handle_folder_update(d, folder.value_or(""), pools.name(in), view(parent), icon, request));
        break;
      }
      case 9: {
        const std::optional<std::string> folder = Pools::folder_id(in, d);
        adopt(d, items::handle_folder_delete(d, folder.value_or(""), request));
        break;
      }
      case 10: {
        const std::vector<SecureString> ids = Pools::item_ids(in);
        const std::optional<std::string> folder = Pools::folder_id(in, d);
        adopt(d, items::handle_folder_move_items(d, ids, view(folder), request));
        break;
      }
      // Kind 11 checks the current document without changing it. Chosen first, it puts the base
      // document through the listing and loop checks, which `adopt` runs only on results.
      default: check_document(d); break;
    }
  }
  return 0;
}
