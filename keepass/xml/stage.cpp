#include "keepass/xml/stage.hpp"

#include <limits>
#include <mutex>

#include "keepass/xml/convert.hpp"
#include "keepass/xml/xml_reader.hpp"
#include "support/os/os.hpp"

namespace tolvane::keepass {
namespace {

std::mutex& kdbx_xml_parser_lock() {
  static std::mutex lock;
  return lock;
}

std::function<void()>& worker_hook() {
  static std::function<void()> hook;
  return hook;
}

KeePassXmlError budget_exceeded() { return {KeePassXmlError::Kind::StructureBudgetExceeded, {}}; }
KeePassXmlError unavailable() { return {KeePassXmlError::Kind::ParserUnavailable, {}}; }

struct Budget {
  XML_Parser parser = nullptr;
  std::size_t depth = 0, elements = 0, groups = 0, entries = 0, open_groups = 0, open_entries = 0;
  bool exceeded = false;

  void stop() {
    exceeded = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL budget_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* b = static_cast<Budget*>(user);
  const std::string_view local = xml_local_name(name);
  const std::size_t g = local == "Group" ? 1 : 0;
  const std::size_t e = local == "Entry" ? 1 : 0;
  if (b->depth + 1 > kMaxXmlDepth || b->elements + 1 > kMaxXmlElements || b->groups + g > kMaxXmlGroups ||
      b->entries + e > kMaxXmlEntries || b->open_groups + g > kMaxOpenXmlGroups ||
      b->open_entries + e > kMaxOpenXmlEntries) {
    return b->stop();
  }
  // expat reports an empty-element tag as a start and an end: it nests for
  // the moment between the two, within the same limits.
  ++b->elements;
  b->groups += g;
  b->entries += e;
  ++b->depth;
  b->open_groups += g;
  b->open_entries += e;
}

void XMLCALL budget_end(void* user, const XML_Char* name) {
  auto* b = static_cast<Budget*>(user);
  const std::string_view local = xml_local_name(name);
  if (b->depth > 0) --b->depth;
  if (local == "Group" && b->open_groups > 0) --b->open_groups;
  if (local == "Entry" && b->open_entries > 0) --b->open_entries;
}

void XMLCALL budget_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Budget*>(user)->stop();
}

}  // namespace

Status<KeePassXmlError> check_xml_structure_budget(std::span<const std::uint8_t> xml) {
  if (xml.size() > kMaxXmlDocumentBytes) return fail(budget_exceeded());
  Budget b;
  KeePassExpat expat(&b, budget_doctype);
  if (expat.get() == nullptr) return fail(unavailable());
  b.parser = expat.get();
  XML_SetElementHandler(expat.get(), budget_start, budget_end);
  const bool parsed = expat.parse(xml);
  if (b.exceeded) return fail(budget_exceeded());
  if (parsed) return ok_value;
  return fail(KeePassXmlError{KeePassXmlError::Kind::XmlDocument, expat.error_text()});
}

Result<KeePassDatabase, KeePassXmlError> parse_kdbx_xml(std::span<const std::uint8_t> xml,
                                                        std::span<const KeePassAttachmentData> header_attachments,
                                                        KeePassInnerStreamCipher& stream) {
  if (xml.size() > kMaxXmlDocumentBytes) return fail(budget_exceeded());
  if (auto budget = check_xml_structure_budget(xml); !budget) return fail(std::move(budget).error());

  // One stage at a time in the process. A fault of the worker is this call's
  // failure only: the lock is released normally and the next stage runs.
  const std::lock_guard<std::mutex> hold(kdbx_xml_parser_lock());
  std::optional<Result<KeePassDatabase, KeePassXmlError>> outcome;
  bool faulted = false;
  bool started = false;
  try {
    started = os::run_with_stack(kXmlWorkerStackBytes, kXmlWorkerThreadName, [&] {
      try {
        if (worker_hook()) worker_hook()();
        outcome.emplace(convert_kdbx_xml(xml, header_attachments, stream));
      } catch (...) {
        outcome.reset();
        faulted = true;
      }
    });
  } catch (...) {
    faulted = true;
  }
  if (!started || faulted || !outcome) return fail(unavailable());
  return std::move(*outcome);
}

namespace testing {
void set_xml_worker_hook(std::function<void()> hook) { worker_hook() = std::move(hook); }
}  // namespace testing

}  // namespace tolvane::keepass
