// Key files in XML: <KeyFile><Meta><Version>2.0</Version></Meta>
// <Key><Data>hex or base64</Data></Key></KeyFile>.
//
// Only text must be well-formed UTF-8. Expat refuses ill-formed UTF-8
// anywhere, so it reads a copy in which every byte of an ill-formed sequence
// is replaced by "_" (one byte for one, so positions stay the same; "_" is
// allowed in names, comments, attribute values, processing instructions,
// CDATA sections and literals of the document type). A text run, an element
// name or an end tag that covers a replaced byte is then looked at in the file
// itself: text with such a byte ends the XML reading, a name is taken with
// U+FFFD for each ill-formed sequence (so it never matches), and an end tag
// must repeat its start tag's bytes exactly. Comments, attribute values, CDATA
// sections and the like are never looked at, so a replaced byte in them
// changes nothing.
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
  std::string_view input;   // the file
  std::string_view parsed;  // what expat reads: the file, or its copy with replaced bytes
  std::vector<std::string> path;
  std::vector<std::string_view> raw_names;  // the open elements' names as in the file
  bool failed = false;                      // text with ill-formed UTF-8, or an end tag that differs from its start tag
  SecureString run;                         // the text run being collected
  bool in_cdata = false;
  bool finished = false;  // the root element has ended
  std::optional<SecureString> version;
  std::optional<SecureString> data;

  bool at(std::string_view a, std::string_view b, std::string_view c) const {
    return path.size() == 3 && path[0] == a && path[1] == b && path[2] == c;
  }

  // The bytes of the file at [from, from + n), or nothing when the range lies
  // outside it.
  std::optional<std::string_view> raw(XML_Index from, std::size_t n) const {
    if (from < 0 || static_cast<std::size_t>(from) > input.size() ||
        n > input.size() - static_cast<std::size_t>(from)) {
      return std::nullopt;
    }
    return input.substr(static_cast<std::size_t>(from), n);
  }

  // True when the file's bytes at `bytes` (a view into the file) were replaced.
  bool replaced(std::string_view bytes) const {
    if (parsed.data() == input.data()) return false;
    const auto from = static_cast<std::size_t>(bytes.data() - input.data());
    return parsed.substr(from, bytes.size()) != bytes;
  }

  void fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Ends the current run as one text item at the current path.
  void flush() {
    if (run.empty()) return;
    if (at("KeyFile", "Meta", "Version")) {
      version = run.clone();
    } else if (at("KeyFile", "Key", "Data")) {
      data = run.clone();
    }
    run.wipe();
  }
};

// The name of the tag at the current event as it stands in the file: after
// "<" in a start or empty-element tag, after "</" in an end tag.
std::optional<std::string_view> raw_tag_name(const Scan& s, std::size_t length, bool end_tag) {
  const XML_Index at = XML_GetCurrentByteIndex(s.parser);
  const auto opening = s.raw(at, 2);
  if (!opening) return std::nullopt;
  const bool closing = *opening == "</";
  if (end_tag && !closing) return std::string_view{};  // an empty-element tag ends itself
  return s.raw(at + (closing ? 2 : 1), length);
}

void XMLCALL on_key_file_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* s = static_cast<Scan*>(user);
  s->flush();
  const std::string_view parsed_name(name);
  const auto raw = raw_tag_name(*s, parsed_name.size(), false);
  if (!raw) return s->fail();
  s->raw_names.push_back(*raw);
  if (s->replaced(*raw)) {
    s->path.push_back(utf8_lossy(as_bytes(*raw)));
  } else {
    s->path.emplace_back(parsed_name);
  }
}

void XMLCALL on_key_file_end(void* user, const XML_Char* name) {
  auto* s = static_cast<Scan*>(user);
  s->flush();
  // Expat has matched the names it read; names with replaced bytes must also
  // match in the file.
  const auto raw = raw_tag_name(*s, std::string_view(name).size(), true);
  if (!raw || s->raw_names.empty()) return s->fail();
  if (!raw->empty() && *raw != s->raw_names.back()) return s->fail();
  s->raw_names.pop_back();
  if (!s->path.empty()) s->path.pop_back();
  if (s->path.empty()) {
    // Whatever follows the root element is not looked at.
    s->finished = true;
    XML_StopParser(s->parser, XML_FALSE);
  }
}

void XMLCALL on_key_file_text(void* user, const XML_Char* /*text*/, int /*len*/) {
  auto* s = static_cast<Scan*>(user);
  if (s->in_cdata) return;
  const int count = XML_GetCurrentByteCount(s->parser);
  if (count <= 0) return;
  const auto raw = s->raw(XML_GetCurrentByteIndex(s->parser), static_cast<std::size_t>(count));
  if (!raw) return;
  if (raw->front() == '&') {
    s->flush();  // a reference is an item of its own
    return;
  }
  if (s->replaced(*raw)) return s->fail();  // text must be well-formed UTF-8
  s->run.append(*raw);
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

// The file with every byte of an ill-formed UTF-8 sequence replaced by "_",
// or nothing when it is well-formed.
std::optional<SecureString> with_ill_formed_bytes_replaced(std::string_view file) {
  std::optional<SecureString> copy;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t from = at;
    if (next_code_point(file, at)) continue;
    if (!copy) copy.emplace(file);
    for (std::size_t i = from; i < at; ++i) (*copy)[i] = '_';
  }
  return copy;
}

}  // namespace

std::optional<SecureBytes> read_xml_key_file(std::span<const std::uint8_t> file) {
  if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  // The document is read as UTF-8 whatever its declaration says.
  // Expat's copies of the text are wiped as it frees them.
  ParserHandle handle{XML_ParserCreate_MM("UTF-8", &wiping_expat_memory(), nullptr)};
  if (handle.parser == nullptr) return std::nullopt;
  Scan scan;
  scan.parser = handle.parser;
  scan.input = as_text(file);
  const std::optional<SecureString> replaced = with_ill_formed_bytes_replaced(scan.input);
  scan.parsed = replaced ? replaced->view() : scan.input;
  XML_SetUserData(handle.parser, &scan);
  XML_SetElementHandler(handle.parser, on_key_file_start, on_key_file_end);
  XML_SetCharacterDataHandler(handle.parser, on_key_file_text);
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

  const auto status = XML_Parse(handle.parser, scan.parsed.data(), static_cast<int>(scan.parsed.size()), XML_TRUE);
  const bool ok = (status == XML_STATUS_OK || scan.finished) && !scan.failed;
  if (!ok || !scan.data) return std::nullopt;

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
