/*
 * Turns expat's callbacks into calls on a stack of record frames. One Reader is the user data of
 * all the handlers and holds the state they share: the frames, the text gathered since the last
 * tag, the namespace prefixes in scope and the first failure. A start tag asks the top frame
 * whether to skip the element, take its text as a value or push a new frame; the matching end tag
 * undoes that step. The two entry points run the same pass, but with a budget set a record failure
 * or the end of the document element does not stop the parser.
 */
#include "keepass/xml/xml_reader.hpp"

#include <limits>
#include <new>
#include <vector>

#include "keepass/xml/structure_budget.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

// Names are tested before their prefix is cut off: xml_local_name would turn "xmlns:xsi" into
// "xsi", which a frame could take for a record attribute.
bool is_namespace_attribute(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("xml:");
}

// A prefix declaration, tagged with the depth of the element that carries it so that on_end can
// drop it with that element.
struct Binding {
  std::string prefix;
  std::string uri;
  std::size_t depth;
};

struct Reader {
  XML_Parser parser = nullptr;
  XmlStructureBudget* budget = nullptr;  // counted in this pass when set
  bool over_budget = false;
  // Popped together with `frames`, which holds one entry more: the caller's root at the bottom,
  // borrowed and not owned.
  std::vector<std::unique_ptr<XmlFrame>> owned;  // frames below the root
  std::vector<XmlFrame*> frames;
  std::vector<Binding> bindings;
  // A skipped element counts here once; the elements inside it raise skip_depth alone.
  std::size_t depth = 0;       // open elements
  std::size_t skip_depth = 0;  // open elements of a skipped subtree
  bool in_value = false;
  bool value_nil = false;
  XmlValueTarget value;
  SecureString text;  // the text since the last tag
  std::string error;
  bool failed = false;
  bool finished = false;

  // A record failure. Within the budget the pass goes on without reading:
  // a broken budget or a syntax error further on comes first.
  void stop(std::string message) {
    // The first failure is the one reported; later ones leave its message in place.
    if (failed) return;
    failed = true;
    error = std::move(message);
    if (budget == nullptr) XML_StopParser(parser, XML_FALSE);
  }

  void break_budget() {
    over_budget = true;
    XML_StopParser(parser, XML_FALSE);
  }

  bool check(XmlStatus status) {
    if (!status) stop(std::move(status).error());
    return !failed;
  }

  // Runs before a child is opened or a frame ends, so the frame gets its text in document order
  // and none of it leaks into the next element's text.
  bool flush_text() {
    if (text.empty()) return true;
    const bool ok = check(frames.back()->text(text.view()));
    text.clear();
    return ok;
  }

  void bind(const XML_Char** attributes) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view name(a[0]);
      // "xmlns:" is six characters, so xmlns:xsi="u" binds "xsi" to "u". A plain xmlns is not
      // kept, because a default namespace does not apply to attributes.
      if (name.starts_with("xmlns:")) bindings.push_back({std::string(name.substr(6)), std::string(a[1]), depth});
    }
  }

  bool is_nil(const XML_Char** attributes) const {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view name(a[0]);
      const auto colon = name.find(':');
      if (colon == std::string_view::npos || name.substr(colon + 1) != "nil") continue;
      const std::string_view prefix = name.substr(0, colon);
      // Searched from the newest binding back, so an inner declaration hides an outer one of the
      // same prefix. If the nearest one names another namespace, the search ends there and this
      // attribute does not count as nil.
      for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
        if (b->prefix != prefix) continue;
        if (b->uri == kSchemaInstance) {
          const std::string_view v(a[1]);
          if (v == "true" || v == "1") return true;
        }
        break;
      }
    }
    return false;
  }
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* r = static_cast<Reader*>(user);
  const std::string_view local = xml_local_name(name);
  // Counted ahead of the failure and skip checks, so skipped elements and those after a record
  // failure still use up the budget.
  if (r->budget != nullptr && !r->budget->open(local)) return r->break_budget();
  if (r->failed) return;
  if (r->skip_depth > 0) {
    ++r->skip_depth;
    return;
  }
  if (r->in_value) return r->stop("unexpected start tag <" + std::string(local) + "> inside a value");
  if (!r->flush_text()) return;
  ++r->depth;
  // Bound after ++depth and before is_nil, so the bindings carry this element's own depth and a
  // prefix declared on the same tag as its nil attribute resolves.
  r->bind(attributes);
  const bool nil = r->is_nil(attributes);
  auto step = r->frames.back()->child(local, nil);
  if (!step) return r->stop(std::move(step).error());
  switch (step->kind) {
    // The 1 stands for the skipped element itself. For <a><b/></a> with a skipped, the count runs
    // 1, 2, 1, 0, and at 0 on_end goes on to close a.
    case XmlStep::Kind::Skip: r->skip_depth = 1; return;
    case XmlStep::Kind::Value:
      r->in_value = true;
      r->value = step->value;
      r->value_nil = nil;
      return;
    case XmlStep::Kind::Record: break;
  }
  // Taken before the move on the next line, which leaves step->frame empty.
  XmlFrame* frame = step->frame.get();
  r->owned.push_back(std::move(step->frame));
  r->frames.push_back(frame);
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    const std::string_view attribute(a[0]);
    if (is_namespace_attribute(attribute)) continue;
    if (!r->check(frame->attribute(xml_local_name(attribute), a[1]))) return;
  }
}

void XMLCALL on_end(void* user, const XML_Char* name) {
  auto* r = static_cast<Reader*>(user);
  if (r->budget != nullptr) r->budget->close(xml_local_name(name));
  if (r->failed) return;
  if (r->skip_depth > 0) {
    if (--r->skip_depth > 0) return;
  } else if (r->in_value) {
    r->in_value = false;
    // The text here is the value's alone: on_start flushed what came before the tag, and a start
    // tag inside a value is a failure.
    const bool ok = r->check(r->value.apply(r->value.target, r->text.view(), r->value_nil));
    r->text.clear();
    if (!ok) return;
  } else {
    if (!r->flush_text()) return;
    // The frame's end() runs while it is still on the stack and owned; the pointer is then dropped
    // before the object it points to is destroyed.
    if (!r->check(r->frames.back()->end())) return;
    r->frames.pop_back();
    r->owned.pop_back();
  }
  while (!r->bindings.empty() && r->bindings.back().depth == r->depth) r->bindings.pop_back();
  // Lowered after the bindings are popped, since they are matched against the depth of the element
  // now closing.
  --r->depth;
  if (r->depth == 0) {
    // Nothing after the document element is read; within the budget expat
    // still checks the rest of the document.
    r->finished = true;
    if (r->budget == nullptr) XML_StopParser(r->parser, XML_FALSE);
  }
}

void XMLCALL on_text(void* user, const XML_Char* s, int len) {
  auto* r = static_cast<Reader*>(user);
  if (r->failed || r->skip_depth > 0 || r->depth == 0) return;
  // Appended because expat may deliver one run of text in several calls.
  r->text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* r = static_cast<Reader*>(user);
  if (r->budget != nullptr) return r->break_budget();
  r->stop("document type declarations are not allowed");
}

// One pass of `r` over the document: false when expat refused it or was
// stopped.
bool run_reader(Reader& r, KeePassExpat& expat, std::span<const std::uint8_t> xml, XmlFrame& root) {
  r.parser = expat.get();
  r.frames.push_back(&root);
  XML_SetElementHandler(expat.get(), on_start, on_end);
  XML_SetCharacterDataHandler(expat.get(), on_text);
  const bool parsed = expat.parse(xml);
  // A stopped or failed pass can leave document text behind that no end tag cleared.
  r.text.wipe();
  return parsed;
}

}  // namespace

// The null last argument turns expat's own namespace processing off, so names arrive with their
// prefixes as written and the reader resolves them itself.
KeePassExpat::KeePassExpat(void* user, XML_StartDoctypeDeclHandler on_doctype)
    : parser_(XML_ParserCreate_MM("UTF-8", &wiping_expat_memory(), nullptr)) {
  if (parser_ == nullptr) return;
  XML_SetUserData(parser_, user);
  XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

KeePassExpat::~KeePassExpat() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

bool KeePassExpat::parse(std::span<const std::uint8_t> xml) {
  // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
  if (parser_ == nullptr || xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return XML_Parse(parser_, reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

std::string KeePassExpat::error_text() const {
  if (parser_ == nullptr) return "out of memory";
  return std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
         std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser_));
}

// Cuts at the first colon: "a:b:c" gives "b:c". The result points into the argument and lives no
// longer than it does.
std::string_view xml_local_name(std::string_view name) noexcept {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlStatus read_xml_document(std::span<const std::uint8_t> xml, XmlFrame& root) {
  Reader r;
  KeePassExpat expat(&r, on_doctype);
  const bool parsed = run_reader(r, expat, xml, root);
  // Both flags are checked before expat's result, because stopping the parser makes the parse
  // return false even when the document element was read to its end.
  if (r.failed) return fail(std::move(r.error));
  if (r.finished) return ok_value;
  if (parsed) return fail(std::string("no element found"));
  return fail(expat.error_text());
}

Status<XmlReadFailure> read_xml_document_within_budget(std::span<const std::uint8_t> xml, XmlFrame& root) {
  if (xml.size() > kMaxXmlDocumentBytes) return fail(XmlReadFailure{XmlReadFailure::Kind::StructureBudget, {}});
  XmlStructureBudget budget;
  Reader r;
  r.budget = &budget;
  KeePassExpat expat(&r, on_doctype);
  // expat makes a parser unless memory runs out.
  if (expat.get() == nullptr) throw std::bad_alloc();
  const bool parsed = run_reader(r, expat, xml, root);
  // Checked first, since breaking the budget stops the parser and would otherwise be reported as a
  // syntax error.
  if (r.over_budget) return fail(XmlReadFailure{XmlReadFailure::Kind::StructureBudget, {}});
  if (!parsed) return fail(XmlReadFailure{XmlReadFailure::Kind::Syntax, expat.error_text()});
  if (r.failed) return fail(XmlReadFailure{XmlReadFailure::Kind::Record, std::move(r.error)});
  return ok_value;
}

}  // namespace tolvane::keepass
