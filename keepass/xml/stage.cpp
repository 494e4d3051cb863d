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

struct BudgetScan {
  XML_Parser parser = nullptr;
  XmlStructureBudget budget;
  bool exceeded = false;

  void stop() {
    exceeded = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL budget_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* scan = static_cast<BudgetScan*>(user);
  if (!scan->budget.open(xml_local_name(name))) scan->stop();
}

void XMLCALL budget_end(void* user, const XML_Char* name) {
  static_cast<BudgetScan*>(user)->budget.close(xml_local_name(name));
}

void XMLCALL budget_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<BudgetScan*>(user)->stop();
}

}  // namespace

Status<KeePassXmlError> check_xml_structure_budget(std::span<const std::uint8_t> xml) {
  if (xml.size() > kMaxXmlDocumentBytes) return fail(budget_exceeded());
  BudgetScan scan;
  KeePassExpat expat(&scan, budget_doctype);
  if (expat.get() == nullptr) return fail(unavailable());
  scan.parser = expat.get();
  XML_SetElementHandler(expat.get(), budget_start, budget_end);
  const bool parsed = expat.parse(xml);
  if (scan.exceeded) return fail(budget_exceeded());
  if (parsed) return ok_value;
  return fail(KeePassXmlError{KeePassXmlError::Kind::XmlDocument, expat.error_text()});
}

Result<KeePassDatabase, KeePassXmlError> parse_kdbx_xml(std::span<const std::uint8_t> xml,
                                                        std::span<const KeePassAttachmentData> header_attachments,
                                                        KeePassInnerStreamCipher& stream) {
  if (xml.size() > kMaxXmlDocumentBytes) return fail(budget_exceeded());

  // One stage at a time in the process. A fault, on this thread or the
  // worker, is this call's failure only: the lock is released normally and
  // the next stage runs.
  const std::lock_guard<std::mutex> hold(kdbx_xml_parser_lock());
  std::optional<Result<KeePassDatabase, KeePassXmlError>> outcome;
  bool faulted = false;
  bool started = false;
  try {
    // The budget is checked in the reading pass, which fails as a budget
    // scan before it would: no worker starts for a document it refuses.
    auto file = parse_keepass_document_within_budget(xml);
    if (!file) return fail(std::move(file).error());
    started = os::run_with_stack(kXmlWorkerStackBytes, kXmlWorkerThreadName, [&] {
      try {
        if (worker_hook()) worker_hook()();
        outcome.emplace(convert_kdbx_document(std::move(*file), header_attachments, stream));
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
