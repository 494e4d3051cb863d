#include "keepass/xml/xml_reader.hpp"

#include <limits>
#include <vector>

#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

bool is_namespace_attribute(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("xml:");
}

struct Binding {
  std::string prefix;
  std::string uri;
  std::size_t depth;
};

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<std::unique_ptr<XmlFrame>> owned;  // frames below the root
  std::vector<XmlFrame*> frames;
  std::vector<Binding> bindings;
  std::size_t depth = 0;       // open elements
  std::size_t skip_depth = 0;  // open elements of a skipped subtree
  bool in_value = false;
  bool value_nil = false;
  XmlValueTarget value;
  SecureString text;  // the text since the last tag
  std::string error;
  bool failed = false;
  bool finished = false;

  void stop(std::string message) {
    if (failed) return;
    failed = true;
    error = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }

  bool check(XmlStatus status) {
    if (!status) stop(std::move(status).error());
    return !failed;
  }

  bool flush_text() {
    if (text.empty()) return true;
    const bool ok = check(frames.back()->text(text.view()));
    text.clear();
    return ok;
  }

  void bind(const XML_Char** attributes) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view name(a[0]);
      if (name.starts_with("xmlns:")) bindings.push_back({std::string(name.substr(6)), std::string(a[1]), depth});
    }
  }

  bool is_nil(const XML_Char** attributes) const {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view name(a[0]);
      const auto colon = name.find(':');
      if (colon == std::string_view::npos || name.substr(colon + 1) != "nil") continue;
      const std::string_view prefix = name.substr(0, colon);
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
  if (r->failed) return;
  if (r->skip_depth > 0) {
    ++r->skip_depth;
    return;
  }
  const std::string_view local = xml_local_name(name);
  if (r->in_value) return r->stop("unexpected start tag <" + std::string(local) + "> inside a value");
  if (!r->flush_text()) return;
  ++r->depth;
  r->bind(attributes);
  const bool nil = r->is_nil(attributes);
  auto step = r->frames.back()->child(local, nil);
  if (!step) return r->stop(std::move(step).error());
  switch (step->kind) {
    case XmlStep::Kind::Skip: r->skip_depth = 1; return;
    case XmlStep::Kind::Value:
      r->in_value = true;
      r->value = step->value;
      r->value_nil = nil;
      return;
    case XmlStep::Kind::Record: break;
  }
  XmlFrame* frame = step->frame.get();
  r->owned.push_back(std::move(step->frame));
  r->frames.push_back(frame);
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    const std::string_view attribute(a[0]);
    if (is_namespace_attribute(attribute)) continue;
    if (!r->check(frame->attribute(xml_local_name(attribute), a[1]))) return;
  }
}

void XMLCALL on_end(void* user, const XML_Char* /*name*/) {
  auto* r = static_cast<Reader*>(user);
  if (r->failed) return;
  if (r->skip_depth > 0) {
    if (--r->skip_depth > 0) return;
  } else if (r->in_value) {
    r->in_value = false;
    const bool ok = r->check(r->value.apply(r->value.target, r->text.view(), r->value_nil));
    r->text.clear();
    if (!ok) return;
  } else {
    if (!r->flush_text()) return;
    if (!r->check(r->frames.back()->end())) return;
    r->frames.pop_back();
    r->owned.pop_back();
  }
  while (!r->bindings.empty() && r->bindings.back().depth == r->depth) r->bindings.pop_back();
  --r->depth;
  if (r->depth == 0) {
    // Nothing after the document element is read.
    r->finished = true;
    XML_StopParser(r->parser, XML_FALSE);
  }
}

void XMLCALL on_text(void* user, const XML_Char* s, int len) {
  auto* r = static_cast<Reader*>(user);
  if (r->failed || r->skip_depth > 0 || r->depth == 0) return;
  r->text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(user)->stop("document type declarations are not allowed");
}

}  // namespace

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

std::string_view xml_local_name(std::string_view name) noexcept {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlStatus read_xml_document(std::span<const std::uint8_t> xml, XmlFrame& root) {
  Reader r;
  KeePassExpat expat(&r, on_doctype);
  r.parser = expat.get();
  r.frames.push_back(&root);
  XML_SetElementHandler(expat.get(), on_start, on_end);
  XML_SetCharacterDataHandler(expat.get(), on_text);
  const bool parsed = expat.parse(xml);
  r.text.wipe();
  if (r.failed) return fail(std::move(r.error));
  if (r.finished) return ok_value;
  if (parsed) return fail(std::string("no element found"));
  return fail(expat.error_text());
}

}  // namespace tolvane::keepass
