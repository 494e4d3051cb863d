#pragma once
// The XML reader under the KeePass record readers: one expat pass over the
// whole document that drives a stack of frames, one per open record.
//
// What the frames see:
// - names without their namespace prefix (the part up to the first ":");
//   attributes likewise, except "xmlns", "xmlns:*" and "xml:*", which are
//   namespace machinery and never offered;
// - the text between two tags as one piece: character data, references and
//   CDATA sections joined; comments and processing instructions are left out
//   and the text on both sides of them joins too;
// - whether an element carries nil ("true" or "1") of the XML Schema instance
//   namespace, its prefix resolved through the xmlns declarations in scope.
// A value element (one whose text is the value) may hold no element; a
// document type declaration is refused; entities are the five predefined
// ones and character references.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "keepass/format/expat_memory.hpp"
#include "support/result.hpp"

namespace tolvane::keepass {

// An expat parser as every pass over a KeePass document uses it (the
// reading, with or without the budget, and the budget scan alone): UTF-8
// whatever the declaration says, every block it frees wiped, no parameter
// entities, and a document type declaration reported to `on_doctype`.
class KeePassExpat {
 public:
  explicit KeePassExpat(void* user, XML_StartDoctypeDeclHandler on_doctype);
  ~KeePassExpat();
  KeePassExpat(const KeePassExpat&) = delete;
  KeePassExpat& operator=(const KeePassExpat&) = delete;

  XML_Parser get() const noexcept { return parser_; }
  // One call over the whole document: this expat has no reparse deferral, so
  // feeding a huge token in pieces would cost quadratic time. False when the
  // parser could not be made or refused the document (or was stopped).
  bool parse(std::span<const std::uint8_t> xml);
  // Expat's message with the line and column where it stopped.
  std::string error_text() const;

 private:
  XML_Parser parser_ = nullptr;
};

// The part of a name after its first ":", or the whole name.
std::string_view xml_local_name(std::string_view name) noexcept;

using XmlStatus = Status<std::string>;

// Where a value element's text goes: `apply` gets the element's whole text
// (empty when it has none) and whether it is nil.
struct XmlValueTarget {
  XmlStatus (*apply)(void* target, std::string_view text, bool nil) = nullptr;
  void* target = nullptr;
};

class XmlFrame;

// What a frame makes of a child element.
struct XmlStep {
  enum class Kind { Skip, Value, Record };
  Kind kind = Kind::Skip;
  XmlValueTarget value;
  std::unique_ptr<XmlFrame> frame;

  static XmlStep skip() { return {}; }
  static XmlStep read_value(XmlValueTarget target) { return {Kind::Value, target, nullptr}; }
  static XmlStep read_record(std::unique_ptr<XmlFrame> frame) { return {Kind::Record, {}, std::move(frame)}; }
};

class XmlFrame {
 public:
  virtual ~XmlFrame() = default;
  // Each attribute of the frame's own start tag, in document order.
  virtual XmlStatus attribute(std::string_view /*name*/, std::string_view /*value*/) { return ok_value; }
  virtual Result<XmlStep, std::string> child(std::string_view name, bool nil) = 0;
  // The text between two tags inside the frame's element (blank included).
  virtual XmlStatus text(std::string_view /*text*/) { return ok_value; }
  // The frame's end tag.
  virtual XmlStatus end() = 0;
};

// Reads the document; `root` is offered the document element as its child.
// The reading stops after the document element's end tag.
XmlStatus read_xml_document(std::span<const std::uint8_t> xml, XmlFrame& root);

// Why a reading within the structure budget failed.
struct XmlReadFailure {
  enum class Kind { StructureBudget, Syntax, Record };
  Kind kind = Kind::Record;
  std::string message;  // expat's text with its position, or the record's failure; empty for the budget
};

// The same reading with the structure budget counted in the same pass. The
// pass goes on to the end of the document after a record failure and after
// the document element, so the failure is the one that a budget scan of the
// whole document followed by read_xml_document would give: a broken budget
// (a document type declaration included) or a syntax error anywhere in the
// document comes before a record failure.
Status<XmlReadFailure> read_xml_document_within_budget(std::span<const std::uint8_t> xml, XmlFrame& root);

}  // namespace tolvane::keepass
