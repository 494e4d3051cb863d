// The item services on arbitrary input over a small document.
//
// The first byte chooses the operation, the rest is its JSON (an item for
// create and update, any text as a search query for the listing). Nothing may
// crash; every document a service returns validates and reads back from its
// own text as an equal document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/document/validation.hpp"
#include "fuzz/fuzz_support.hpp"
#include "items/item_services.hpp"
#include "support/json/json_reader.hpp"
#include "support/text.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace {

using namespace tolvane;

using fuzz::check;

// The static initialiser parses the text on the first call, and later inputs share that one const
// document. It holds a login "a" without deletedAt and a secure note "t" with it. The update case
// relies on the id "a".
const core::TolvaneVaultPlaintext& base_document() {
  static const core::TolvaneVaultPlaintext document = [] {
    constexpr std::string_view kText =
        R"({"version":1,"id":"v","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z",)"
        R"("items":[{"id":"a","name":"Mail","type":"login","username":"ada","password":"pw","url":"",)"
        R"("matchSubdomains":false,"tags":["work"],"createdAt":"2026-01-01T00:00:00.000Z",)"
        R"("updatedAt":"2026-01-01T00:00:00.000Z"},{"id":"t","name":"Old","type":"secure-note","notes":"n",)"
        R"("deletedAt":"2026-01-02T00:00:00.000Z","createdAt":"2026-01-01T00:00:00.000Z",)"
        R"("updatedAt":"2026-01-01T00:00:00.000Z"}],"folders":[],"settings":{"knownTags":["work"]}})";
    auto parsed = core::parse_vault_plaintext(kText);
    // Checked before the move, so a broken fixture aborts on the first input instead of showing up
    // later as a service failure.
    check(parsed.ok() && core::validate_vault_model(*parsed).ok());
    return std::move(parsed).value();
  }();
  return document;
}

// Validation comes first, then the document is written, parsed again and compared as a document,
// so a field lost or altered in the text form aborts the run.
void check_document(const core::TolvaneVaultPlaintext& d) {
  check(core::validate_vault_model(d).ok());
  SecureString text;
  core::write_vault_plaintext_json(d, text);
  auto back = core::parse_vault_plaintext(text.view());
  check(back.ok() && core::vault_document_eq(*back, d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no operation byte, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const core::TolvaneVaultPlaintext& d = base_document();
  // Made anew for each input, as is the fixed time, so results do not depend on inputs run before.
  fuzz::CountingRandom random;
  const ServiceContext request{UtcDateTime{1'780'000'000'000}, random, kNoReopeningBound};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The remainder picks the case: byte 5 gives 1, an update, and byte 7 gives 3, the create, trash
  // and restore chain.
  switch (data[0] % 4) {
    case 0:
    case 1: {
      auto value = parse_json_value(rest);
      if (!value) return 0;
      auto out = data[0] % 4 == 0 ? items::handle_item_create(d, std::move(*value), request)
                                  : items::handle_item_update(d, "a", std::move(*value), request);
      if (out) check_document(out->document);
      // A null entry means nothing was changed, so the returned document must equal the base.
      if (out && out->entry.is_null()) check(core::vault_document_eq(out->document, d));
      break;
    }
    case 2: {
      for (std::string_view scope : {"all", "active", "trash"}) {
        auto listed = items::handle_item_list(d, scope, true, rest);
        // A listing may fail only when the query is not valid UTF-8; success on such a query is
        // accepted too.
        check(listed.ok() || !is_valid_utf8(rest));
      }
      break;
    }
    default: {
      // Create, then run every later operation on the result.
      auto value = parse_json_value(rest);
      if (!value) return 0;
      auto created = items::handle_item_create(d, std::move(*value), request);
      // A refused create ends the run quietly, but from here on each step must succeed.
      if (!created) return 0;
      const JsonValue* id = created->entry.find("id");
      check(id && id->is_string());
      std::vector<SecureString> ids;
      ids.push_back(id->as_string()->clone());
      auto trashed = items::handle_item_trash(created->document, ids, request);
      check(trashed.ok());
      check_document(trashed->document);
      // Restore works on the trashed document, not the created one, so each step tests the
      // previous step's output.
      auto restored = items::handle_item_restore(trashed->document, ids, request);
      check(restored.ok());
      check_document(restored->document);
      auto listed = items::handle_item_list(restored->document, "all", true, "a");
      check(listed.ok());
      break;
    }
  }
  return 0;
}
