// Key files in XML: <KeyFile><Meta><Version>2.0</Version></Meta>
// <Key><Data>hex or base64</Data></Key></KeyFile>.
//
// Text is taken in runs as it stands in the file: a run ends at any markup,
// and character or entity references, CDATA sections, comments and processing
// instructions are separate items that end a run without joining it. The last
// run seen directly inside an element counts. expat delivers references as
// their own character-data calls, so each call is classified by the raw bytes
// it came from: raw text that starts with "&" is a reference. Runs keep the raw
// bytes (line ends not normalised, references not expanded).
//
// References are never resolved. With a default handler set, expat reports a
// reference to a declared entity instead of expanding it, and with a foreign
// DTD assumed an undeclared one is skipped instead of being an error, so both
// are items of their own like character references. Document types are read
// past; parameter entities and external subsets are never read. Expat still
// expands declared entities inside attribute values (which are never looked
// at): beyond a small allowance such expansion stops the reading, so an entity
// bomb costs next to nothing.
#include "keepass/format/key_file_xml.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "keepass/format/expat_memory.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

struct Scan {
  XML_Parser parser = nullptr;
  std::string_view input;
  std::vector<std::string> path;
  SecureString run;  // the text run being collected
  bool in_cdata = false;
  bool finished = false;  // the root element has ended
  std::optional<SecureString> version;
  std::optional<SecureString> data;

  bool at(std::string_view a, std::string_view b, std::string_view c) const {
    return path.size() == 3 && path[0] == a && path[1] == b && path[2] == c;
  }

  // Ends the current run as one text item at the current path.
  void flush() {
    if (run.empty()) return;
    if (at("KeyFile", "Meta", "Version")) {
      version = run;
    } else if (at("KeyFile", "Key", "Data")) {
      data = run;
    }
    run.wipe();
  }
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* s = static_cast<Scan*>(user);
  s->flush();
  s->path.emplace_back(name);
}

void XMLCALL on_end(void* user, const XML_Char* /*name*/) {
  auto* s = static_cast<Scan*>(user);
  s->flush();
  if (!s->path.empty()) s->path.pop_back();
  if (s->path.empty()) {
    // Whatever follows the root element is not looked at.
    s->finished = true;
    XML_StopParser(s->parser, XML_FALSE);
  }
}

void XMLCALL on_text(void* user, const XML_Char* /*text*/, int /*len*/) {
  auto* s = static_cast<Scan*>(user);
  if (s->in_cdata) return;
  const XML_Index at = XML_GetCurrentByteIndex(s->parser);
  const int count = XML_GetCurrentByteCount(s->parser);
  if (at < 0 || count <= 0) return;
  const auto from = static_cast<std::size_t>(at);
  const auto n = static_cast<std::size_t>(count);
  if (from > s->input.size() || n > s->input.size() - from) return;
  const std::string_view raw = s->input.substr(from, n);
  if (raw.front() == '&') {
    s->flush();  // a reference is an item of its own
    return;
  }
  s->run.append(raw);
}

void XMLCALL on_cdata_start(void* user) {
  auto* s = static_cast<Scan*>(user);
  s->flush();
  s->in_cdata = true;
}

void XMLCALL on_cdata_end(void* user) { static_cast<Scan*>(user)->in_cdata = false; }

void XMLCALL on_comment(void* user, const XML_Char* /*text*/) { static_cast<Scan*>(user)->flush(); }

void XMLCALL on_instruction(void* user, const XML_Char* /*target*/, const XML_Char* /*data*/) {
  static_cast<Scan*>(user)->flush();
}

// A reference to a declared or undeclared entity: an item of its own, never
// expanded.
void XMLCALL on_skipped_entity(void* user, const XML_Char* /*name*/, int /*is_parameter*/) {
  static_cast<Scan*>(user)->flush();
}

// Markup no other handler takes: the declaration, the document type, and
// references to external entities, which are never read. Outside the root
// element there is no run to end; inside it, a reference ends the run.
void XMLCALL on_other_markup(void* user, const XML_Char* /*text*/, int /*len*/) { static_cast<Scan*>(user)->flush(); }

struct ParserHandle {
  XML_Parser parser;
  ~ParserHandle() {
    if (parser != nullptr) XML_ParserFree(parser);
  }
};

bool is_xml_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

SecureBytes text_bytes(const SecureString& text) {
  const auto b = as_bytes(text.view());
  return SecureBytes(b.begin(), b.end());
}

}  // namespace

std::optional<SecureBytes> read_xml_key_file(std::span<const std::uint8_t> file) {
  if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  // The document is read as UTF-8 whatever its declaration says; expat refuses
  // ill-formed UTF-8 anywhere in it.
  // Expat's copies of the text are wiped as it frees them.
  ParserHandle handle{XML_ParserCreate_MM("UTF-8", &wiping_expat_memory(), nullptr)};
  if (handle.parser == nullptr) return std::nullopt;
  Scan scan;
  scan.parser = handle.parser;
  scan.input = as_text(file);
  XML_SetUserData(handle.parser, &scan);
  XML_SetElementHandler(handle.parser, on_start, on_end);
  XML_SetCharacterDataHandler(handle.parser, on_text);
  XML_SetCdataSectionHandler(handle.parser, on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(handle.parser, on_comment);
  XML_SetProcessingInstructionHandler(handle.parser, on_instruction);
  XML_SetSkippedEntityHandler(handle.parser, on_skipped_entity);
  XML_SetDefaultHandler(handle.parser, on_other_markup);  // turns off expansion in content
  XML_SetParamEntityParsing(handle.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_UseForeignDTD(handle.parser, XML_TRUE) != XML_ERROR_NONE) return std::nullopt;
  // Expansion in attribute values (the only place left) may at most double
  // the bytes read, beyond the first MiB; more stops the reading.
  if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(handle.parser, 2.0F) ||
      !XML_SetBillionLaughsAttackProtectionActivationThreshold(handle.parser, 1U << 20)) {
    return std::nullopt;
  }

  const auto status = XML_Parse(handle.parser, scan.input.data(), static_cast<int>(scan.input.size()), XML_TRUE);
  const bool ok = status == XML_STATUS_OK || scan.finished;
  if (!ok || !scan.data) return std::nullopt;
  if (!is_valid_utf8(scan.data->view())) return std::nullopt;

  const SecureString& data = *scan.data;
  if (scan.version && scan.version->view() == "2.0") {
    SecureString digits;
    for (char c : trim_unicode_whitespace(data.view())) {
      if (!is_xml_space(c)) digits.push_back(c);
    }
    if (auto decoded = hex_decode_any_case(digits.view())) return std::move(*decoded);
    return text_bytes(data);
  }
  if (auto decoded = base64_decode(data.view())) return std::move(*decoded);
  return text_bytes(data);
}

}  // namespace tolvane::keepass
