// The record readers of the KeePass XML document. Each record is a frame of
// the XML reader: its attributes come first, then its children one by one;
// a child named like a field is read by that field's kind, any other child is
// skipped with its subtree (inside a group: a child group or entry). A single
// field may come once; a list takes one run of consecutive elements; at the
// end tag the required fields are checked in declaration order.
#include <array>
#include <cstdint>

#include "keepass/xml/document.hpp"
#include "keepass/xml/xml_reader.hpp"
#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

using Step = Result<XmlStep, std::string>;

// ---- value kinds -------------------------------------------------------

template <class T, XmlStatus (*Set)(T&, std::string_view, bool)>
XmlStep value(T& target) {
  // The lambda captures nothing; the target's address travels beside it as a void pointer and is
  // cast back to T. The step therefore only borrows the target, which must stay in place until the
  // reader has delivered the element's text.
  return XmlStep::read_value(
      {[](void* p, std::string_view text, bool nil) { return Set(*static_cast<T*>(p), text, nil); }, &target});
}

// Common tail of the setters whose decoder can fail. A failed decode hands its error on and leaves
// the target untouched; a good one is moved in, which also engages the target when T is an
// optional.
template <class T, class D>
XmlStatus store(T& target, D decoded) {
  if (!decoded) return fail(std::move(decoded).error());
  target = std::move(*decoded);
  return ok_value;
}

// Nil is ignored and blanks are kept, so an empty element gives an empty string. The field still
// counts as met, because take() marked it before the text arrived.
XmlStatus set_text(SecureString& t, std::string_view s, bool) {
  t.assign(s);
  return ok_value;
}
// Blank text collapses to absent here, unlike set_text. Text with at least one other character is
// stored as handed over, surrounding blanks included.
XmlStatus set_optional_text(std::optional<SecureString>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) {
    t.reset();
  } else {
    t.emplace(s);
  }
  return ok_value;
}
XmlStatus set_flag(bool& t, std::string_view s, bool) { return store(t, decode_flag(s)); }
// Only nil is settled here. Blank text goes on to decode_optional_flag, which decides what it
// means, so this setter lacks the blank test that the number setters have.
XmlStatus set_optional_flag(std::optional<bool>& t, std::string_view s, bool nil) {
  if (nil) return ok_value;
  return store(t, decode_optional_flag(s));
}
// Blank must be caught before decoding, so that an empty element leaves the optional as it was and
// is not handed to the number decoder.
XmlStatus set_optional_unsigned(std::optional<std::uint64_t>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) return ok_value;
  return store(t, decode_unsigned(s));
}
XmlStatus set_optional_signed(std::optional<std::int64_t>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) return ok_value;
  return store(t, decode_signed(s));
}
// Nil is ignored: the text is decoded whatever the flag says, so a nil element gets no exemption
// from holding a valid value.
XmlStatus set_uuid(UuidBytes& t, std::string_view s, bool) { return store(t, decode_uuid(s)); }
// Absent only when missing or nil: an empty element fails.
XmlStatus set_optional_uuid(std::optional<UuidBytes>& t, std::string_view s, bool nil) {
  if (nil) return ok_value;
  return store(t, decode_uuid(s));
}
// The lenient twin of set_optional_uuid: an empty element counts as absent. Frames choose between
// the two field by field, so swapping them changes which documents are accepted.
XmlStatus set_optional_uuid_blank(std::optional<UuidBytes>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) return ok_value;
  return store(t, decode_uuid(s));
}
XmlStatus set_optional_timestamp(std::optional<KeePassTimestamp>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) return ok_value;
  return store(t, decode_timestamp(s));
}
// Blank refused: an empty element fails with the width message.
XmlStatus set_optional_timestamp_strict(std::optional<KeePassTimestamp>& t, std::string_view s, bool nil) {
  if (nil) return ok_value;
  return store(t, decode_timestamp(s));
}
XmlStatus set_optional_color(std::optional<KeePassColor>& t, std::string_view s, bool nil) {
  if (nil || is_blank(s)) return ok_value;
  return store(t, parse_color(s));
}
XmlStatus set_base64_data(SecureBytes& t, std::string_view s, bool) { return store(t, decode_base64_data(s)); }
// This decoder returns a plain value and not a Result, so the setter has no failure to pass on and
// does not go through store().
XmlStatus set_custom_data_value(KeePassCustomDataValue& t, std::string_view s, bool) {
  t = decode_custom_data_value(s);
  return ok_value;
}

// Shorthands that pair a target type with its setter, so that a frame's switch reads as a table.
// The argument must be an lvalue of exactly the type named, since value() binds it by reference
// and takes its address.
#define TEXT(x) value<SecureString, set_text>(x)
#define OPT_TEXT(x) value<std::optional<SecureString>, set_optional_text>(x)
#define FLAG(x) value<bool, set_flag>(x)
#define OPT_FLAG(x) value<std::optional<bool>, set_optional_flag>(x)
#define OPT_UNSIGNED(x) value<std::optional<std::uint64_t>, set_optional_unsigned>(x)
#define OPT_SIGNED(x) value<std::optional<std::int64_t>, set_optional_signed>(x)
#define UUID(x) value<UuidBytes, set_uuid>(x)
#define OPT_UUID(x) value<std::optional<UuidBytes>, set_optional_uuid>(x)
#define OPT_UUID_BLANK(x) value<std::optional<UuidBytes>, set_optional_uuid_blank>(x)
#define OPT_TIME(x) value<std::optional<KeePassTimestamp>, set_optional_timestamp>(x)
#define OPT_TIME_STRICT(x) value<std::optional<KeePassTimestamp>, set_optional_timestamp_strict>(x)
#define OPT_COLOR(x) value<std::optional<KeePassColor>, set_optional_color>(x)

// ---- records -----------------------------------------------------------

class Record : public XmlFrame {
 public:
  // Stray text in a record is accepted and dropped; its one effect is on lists. With Item, some
  // words, Item, the second Item is refused as a duplicate, while line breaks between the two
  // change nothing. Frames for which text matters override this.
  XmlStatus text(std::string_view t) override {
    if (!is_xml_blank(t)) run_ = -1;  // non-blank text ends a list's run
    return ok_value;
  }

 protected:
  // Field names in declaration order; `lists` marks list fields by bit.
  Record(std::span<const std::string_view> fields, std::uint32_t lists) : fields_(fields), lists_(lists) {}

  // Exact, case-sensitive match that returns the position in fields_, or -1. That position serves
  // as bit number, switch case and index for error messages alike, so callers must deal with -1
  // before passing it on.
  int find(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].size() == name.size() && fields_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Marks field i as met; a second single field, or a second run of a list,
  // is a duplicate.
  XmlStatus take(int i) {
    // i must lie in 0..31, as a negative or larger shift is undefined. The longest field table
    // here has 26 names, which leaves six spare bits.
    const std::uint32_t bit = std::uint32_t{1} << i;
    const bool list = (lists_ & bit) != 0;
    // Example with String as list field 8 and Tags as single field 6: the first String sets bit 8
    // and run_ to 8, so a second one directly after it passes. Tags then sets run_ to -1, and a
    // third String finds its bit set without an open run and fails.
    if ((seen_ & bit) != 0 && !(list && run_ == i))
      return fail(duplicate_field_error(fields_[static_cast<std::size_t>(i)]));
    seen_ |= bit;
    // A single field closes the open run too; without the -1, list elements could resume after it.
    run_ = list ? i : -1;
    return ok_value;
  }

  // For names outside the table. Even a skipped element ends the open run, so two list elements
  // with an unknown one between them count as two runs.
  Step other() {
    run_ = -1;
    return XmlStep::skip();
  }

  // The shift binds tighter than the mask, so this reads (seen_ >> i) & 1.
  bool has(int i) const { return (seen_ >> i & 1U) != 0; }

  // The first of the required fields (in declaration order) not met.
  XmlStatus require(std::initializer_list<int> required) const {
    // Stops at the first gap, so the order of the caller's list decides which name is reported
    // when several are missing. Presence is what counts: an empty or nil element that was taken
    // passes.
    for (int i : required) {
      if (!has(i)) return fail(missing_field_error(fields_[static_cast<std::size_t>(i)]));
    }
    return ok_value;
  }

  // A view that owns nothing. The name tables are constexpr arrays at namespace scope, so they
  // outlive each frame; a temporary array would leave this dangling.
  std::span<const std::string_view> fields_;
  // Bit i is set when field i may repeat within one run; a value of 0 means that no field may.
  std::uint32_t lists_;
  // Bit i is set once field i is met. The attribute readers below set bits directly, without
  // take(), so that require() can check attributes as well.
  std::uint32_t seen_ = 0;
  // Index of the list whose run is still open, or -1 when none is.
  int run_ = -1;
};

// Forwards a field's step, or its duplicate failure.
#define TAKE(i)                            \
  if (auto taken = take(i); !taken) {      \
    return fail(std::move(taken).error()); \
  }

// Makes the frame on the heap and gives it to the reader through the step; nothing of the child is
// read yet. The arguments are mostly references into the record being filled, which must stay put
// until that frame has ended.
template <class R, class... A>
Step record(A&&... args) {
  return XmlStep::read_record(std::make_unique<R>(std::forward<A>(args)...));
}

// A list frame: one field, each element read as a record.
template <class Item, class ItemFrame>
class ListFrame final : public Record {
 public:
  // The mask 1 marks bit 0, the sole field, as a list. The name must be a lasting array, because
  // Record keeps only a view of it.
  ListFrame(std::vector<Item>& out, const std::array<std::string_view, 1>& name) : Record(name, 1), out_(out) {}
  Step child(std::string_view name, bool) override {
    // With one name in the table find() gives 0 or -1, so anything but 0 is unknown.
    if (find(name) != 0) return other();
    TAKE(0);
    // The item is appended first so that its frame can fill it in place. Growing the vector may
    // move earlier items, which is harmless only because children are read one after another and
    // no frame of an earlier item is still at work.
    out_.emplace_back();
    return record<ItemFrame>(out_.back());
  }
  // No element is required, so an empty wrapper ends well and leaves an empty vector. Where the
  // vector sits in an optional, that differs from a missing wrapper.
  XmlStatus end() override { return ok_value; }

 private:
  std::vector<Item>& out_;
};

// Positions in this table are the case numbers in TimesFrame::child, as in the other tables below.
// Inserting or moving a name means renumbering the switch, the list mask and the indices given to
// require().
constexpr std::array<std::string_view, 7> kTimesFields = {
    "CreationTime", "LastModificationTime", "LastAccessTime", "ExpiryTime", "Expires", "UsageCount", "LocationChanged"};
class TimesFrame final : public Record {
 public:
  explicit TimesFrame(XmlTimes& t) : Record(kTimesFields, 0), t_(t) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return OPT_TIME(t_.creation);
      case 1: return OPT_TIME(t_.last_modification);
      case 2: return OPT_TIME(t_.last_access);
      case 3: return OPT_TIME(t_.expiry);
      case 4: return OPT_FLAG(t_.expires);
      case 5: return OPT_UNSIGNED(t_.usage_count);
      // Stands for index 6, the only one left: negative values returned above, and the table ends
      // there.
      default: return OPT_TIME(t_.location_changed);
    }
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlTimes& t_;
};

constexpr std::array<std::string_view, 3> kItemFields = {"Key", "Value", "LastModificationTime"};
// One key and value pair with an optional time of its own. The value's setter cannot fail, so
// apart from structure only the time can be refused.
class CustomDataItemFrame final : public Record {
 public:
  explicit CustomDataItemFrame(XmlCustomDataItem& item) : Record(kItemFields, 0), item_(item) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    if (i == 0) return TEXT(item_.key);
    if (i == 1) return value<KeePassCustomDataValue, set_custom_data_value>(item_.value);
    return OPT_TIME(item_.last_modification);
  }
  // Both elements must be there, but an empty Key still passes and gives an empty string.
  XmlStatus end() override { return require({0, 1}); }

 private:
  XmlCustomDataItem& item_;
};

constexpr std::array<std::string_view, 1> kItemName = {"Item"};
// Does the work of ListFrame, but fills the items member of a struct and not a bare vector, which
// lets optional_record build it from the record alone.
class CustomDataFrame final : public Record {
 public:
  explicit CustomDataFrame(XmlCustomData& data) : Record(kItemName, 1), data_(data) {}
  Step child(std::string_view name, bool) override {
    if (find(name) != 0) return other();
    TAKE(0);
    data_.items.emplace_back();
    return record<CustomDataItemFrame>(data_.items.back());
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlCustomData& data_;
};

// An optional record: absent when missing or nil.
template <class Frame, class T>
Step optional_record(std::optional<T>& slot, bool nil) {
  // The caller has already taken the field, so a nil element uses up its one occurrence: a real
  // one after it is a duplicate. Its content is skipped unread, so errors in it go unreported by
  // the frames.
  if (nil) return XmlStep::skip();
  // The slot must hold a value before the frame is made, since the frame binds a reference to what
  // is inside. A record with no children thus ends up present with its defaults.
  slot.emplace();
  return record<Frame>(*slot);
}

// The value of a string field: its Protected attribute and its whole text.
class StringValueFrame final : public XmlFrame {
 public:
  // The nil flag is kept because it matters only later, when the text arrives; attributes are read
  // either way.
  StringValueFrame(XmlStringValue& v, bool nil) : v_(v), nil_(nil) {}
  XmlStatus attribute(std::string_view name, std::string_view value) override {
    // Other attributes are passed over without an error, while a Protected value that does not
    // decode as a flag stops the parse.
    if (name != "Protected") return ok_value;
    return store(v_.is_protected, decode_flag(value));
  }
  // A value has no fields, so a nested element is an error here and is not skipped as it would be
  // in a record.
  Step child(std::string_view name, bool) override {
    return fail("unexpected start tag <" + std::string(name) + "> inside a value");
  }
  // Each call replaces the text and does not append, so this relies on the reader delivering the
  // text in one piece. For a nil value the text is dropped and the optional stays unset.
  XmlStatus text(std::string_view t) override {
    // Kept whole, blank included: a password of spaces is a password.
    if (!nil_) v_.text.emplace(t);
    return ok_value;
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlStringValue& v_;
  bool nil_;
};

constexpr std::array<std::string_view, 2> kKeyValue = {"Key", "Value"};
class StringFieldFrame final : public Record {
 public:
  explicit StringFieldFrame(XmlStringField& f) : Record(kKeyValue, 0), f_(f) {}
  // Nil is passed on for Value alone. A nil Key is read as ordinary text.
  Step child(std::string_view name, bool nil) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    if (i == 0) return TEXT(f_.key);
    return record<StringValueFrame>(f_.value, nil);
  }
  XmlStatus end() override { return require({0, 1}); }

 private:
  XmlStringField& f_;
};

// The @ marks an attribute. The name is never matched against an element; it is there for
// require() to report when the attribute is missing.
constexpr std::array<std::string_view, 1> kRefName = {"@Ref"};
// The value of an attachment field is a number held in an attribute. Text inside the element is
// ignored by Record::text, and child elements are skipped.
class BinaryValueFrame final : public Record {
 public:
  explicit BinaryValueFrame(std::uint64_t& ref) : Record(kRefName, 0), ref_(ref) {}
  XmlStatus attribute(std::string_view name, std::string_view value) override {
    if (name != "Ref") return ok_value;
    // Sets bit 0 by hand, as attributes do not pass through take(). Without it end() would report
    // the reference as missing even though it was read.
    seen_ |= 1;
    return store(ref_, decode_reference_number(value));
  }
  Step child(std::string_view, bool) override { return other(); }
  XmlStatus end() override { return require({0}); }

 private:
  std::uint64_t& ref_;
};

// Shares its field table with StringFieldFrame, but its Value is read for a reference and not for
// text. A Value without that attribute fails in its own frame, before this end() is reached.
class BinaryFieldFrame final : public Record {
 public:
  explicit BinaryFieldFrame(XmlBinaryField& f) : Record(kKeyValue, 0), f_(f) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    if (i == 0) return TEXT(f_.key);
    return record<BinaryValueFrame>(f_.ref);
  }
  XmlStatus end() override { return require({0, 1}); }

 private:
  XmlBinaryField& f_;
};

constexpr std::array<std::string_view, 2> kAssociationFields = {"Window", "KeystrokeSequence"};
// Both parts are required yet may be empty, since TEXT accepts empty elements.
class AssociationFrame final : public Record {
 public:
  explicit AssociationFrame(XmlAutoTypeAssociation& a) : Record(kAssociationFields, 0), a_(a) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    return i == 0 ? TEXT(a_.window) : TEXT(a_.keystroke_sequence);
  }
  XmlStatus end() override { return require({0, 1}); }

 private:
  XmlAutoTypeAssociation& a_;
};

constexpr std::array<std::string_view, 4> kAutoTypeFields = {"Enabled", "DataTransferObfuscation", "DefaultSequence",
                                                             "Association"};
class AutoTypeFrame final : public Record {
 public:
  // The mask 1 << 3 is 8 and marks Association as the list. Its elements sit directly among the
  // settings, without a wrapper, so a setting placed between two of them makes the second a
  // duplicate.
  explicit AutoTypeFrame(XmlAutoType& a) : Record(kAutoTypeFields, 1U << 3), a_(a) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return FLAG(a_.enabled);
      case 1: return OPT_UNSIGNED(a_.data_transfer_obfuscation);
      case 2: return OPT_TEXT(a_.default_sequence);
      // Append before building the frame: the frame needs the new element's address.
      default: a_.associations.emplace_back(); return record<AssociationFrame>(a_.associations.back());
    }
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlAutoType& a_;
};

// An entry holds a history of entries, so the list type has to name this frame before it is
// defined. The full class is needed only once the list's child() is instantiated.
class EntryFrame;
constexpr std::array<std::string_view, 1> kEntryName = {"Entry"};
using HistoryFrame = ListFrame<XmlEntry, EntryFrame>;

constexpr std::array<std::string_view, 15> kEntryFields = {
    "UUID",        "IconID",  "CustomIconUUID", "ForegroundColor", "BackgroundColor",
    "OverrideURL", "Tags",    "Times",          "String",          "Binary",
    "AutoType",    "History", "CustomData",     "QualityCheck",    "PreviousParentGroup"};
class EntryFrame final : public Record {
 public:
  // The mask is 256 + 512 = 768, for String at 8 and Binary at 9. Each list has to be one unbroken
  // run: String, Binary, String fails at the third element.
  explicit EntryFrame(XmlEntry& e) : Record(kEntryFields, (1U << 8) | (1U << 9)), e_(e) {}
  Step child(std::string_view name, bool nil) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return UUID(e_.uuid);
      case 1: return OPT_UNSIGNED(e_.icon_id);
      case 2: return OPT_UUID(e_.custom_icon_uuid);
      case 3: return OPT_COLOR(e_.foreground);
      case 4: return OPT_COLOR(e_.background);
      case 5: return OPT_TEXT(e_.override_url);
      case 6: return OPT_TEXT(e_.tags);
      case 7: return optional_record<TimesFrame>(e_.times, nil);
      case 8:
        // Room for the five standard fields at once (title, user name,
        // password, address, notes).
        if (e_.strings.empty()) e_.strings.reserve(5);
        // Beyond five strings the vector may reallocate. The earlier field frames have ended by
        // then, so no reference to a moved element is still in use.
        e_.strings.emplace_back();
        return record<StringFieldFrame>(e_.strings.back());
      case 9: e_.binaries.emplace_back(); return record<BinaryFieldFrame>(e_.binaries.back());
      case 10: return optional_record<AutoTypeFrame>(e_.auto_type, nil);
      case 11:
        // Done by hand and not through optional_record because the list frame also needs the
        // element name. An empty History gives an empty vector, a nil or missing one leaves the
        // optional unset.
        if (nil) return XmlStep::skip();
        e_.history.emplace();
        // Past versions are read by this same frame, so they need a UUID too, and a History inside
        // one would be read and not dropped.
        return record<HistoryFrame>(*e_.history, kEntryName);
      case 12: return optional_record<CustomDataFrame>(e_.custom_data, nil);
      case 13: return OPT_FLAG(e_.quality_check);
      default: return OPT_UUID(e_.previous_parent_group);
    }
  }
  // The UUID is the one field an entry must have; an entry without strings or times is accepted.
  XmlStatus end() override { return require({0}); }

 private:
  XmlEntry& e_;
};

// The entry "$value" stands for the child groups and entries taken together, which gives them one
// bit and one run. It is also the name shown when that run is broken.
constexpr std::array<std::string_view, 15> kGroupFields = {"UUID",
                                                           "Name",
                                                           "Notes",
                                                           "Tags",
                                                           "IconID",
                                                           "CustomIconUUID",
                                                           "Times",
                                                           "IsExpanded",
                                                           "DefaultAutoTypeSequence",
                                                           "EnableAutoType",
                                                           "EnableSearching",
                                                           "LastTopVisibleEntry",
                                                           "CustomData",
                                                           "$value",
                                                           "PreviousParentGroup"};
// Must equal the position of "$value" in the table above, as it picks the list bit, the argument
// of TAKE and the index that child() filters out.
constexpr int kGroupChildren = 13;

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `Group` or `Entry`";
}

// Reads a group and, through further frames of its own type, the tree below it. Groups and entries
// share one list in document order, so Group, Entry, Group is a single run, while Entry, Notes,
// Entry is refused at the second Entry.
class GroupFrame final : public Record {
 public:
  explicit GroupFrame(XmlGroup& g) : Record(kGroupFields, 1U << kGroupChildren), g_(g) {}
  Step child(std::string_view name, bool nil) override {
    int i = find(name);
    if (i == kGroupChildren) i = -1;  // "$value" is not an element name
    if (i < 0) {
      // Runs before the name is checked, so the state of the run decides the message: an unknown
      // element after a closed run is reported as a duplicate "$value", otherwise as an unknown
      // variant. Either way it fails and is not skipped.
      TAKE(kGroupChildren);
      const bool is_group = name == "Group";
      if (!is_group && name != "Entry") return fail(unknown_variant(name));
      // One of the two pointers is filled just below, according to the element's name, and the
      // other is left alone.
      auto& child = g_.children.emplace_back();
      if (is_group) {
        // The group lives on the heap, so the frame's reference to it does not depend on where the
        // vector keeps its elements.
        child.group = std::make_unique<XmlGroup>();
        return record<GroupFrame>(*child.group);
      }
      child.entry = std::make_unique<XmlEntry>();
      return record<EntryFrame>(*child.entry);
    }
    TAKE(i);
    switch (i) {
      case 0: return UUID(g_.uuid);
      case 1: return TEXT(g_.name);
      case 2: return OPT_TEXT(g_.notes);
      case 3: return OPT_TEXT(g_.tags);
      case 4: return OPT_UNSIGNED(g_.icon_id);
      case 5: return OPT_UUID(g_.custom_icon_uuid);
      case 6: return optional_record<TimesFrame>(g_.times, nil);
      case 7: return OPT_FLAG(g_.is_expanded);
      case 8: return OPT_TEXT(g_.default_auto_type_sequence);
      case 9: return OPT_FLAG(g_.enable_auto_type);
      case 10: return OPT_FLAG(g_.enable_searching);
      case 11: return OPT_UUID_BLANK(g_.last_top_visible_entry);
      case 12: return optional_record<CustomDataFrame>(g_.custom_data, nil);
      default: return OPT_UUID(g_.previous_parent_group);
    }
  }
  // Replaces the lenient rule of Record::text. Loose text in a group counts as a child of no known
  // kind, so it always ends in an error: duplicate if a child came before in a closed run, unknown
  // variant "$text" otherwise.
  XmlStatus text(std::string_view t) override {
    if (is_xml_blank(t)) return ok_value;
    TAKE(kGroupChildren);
    return fail(unknown_variant("$text"));
  }
  // Name must be present but may be empty; only its element is checked.
  XmlStatus end() override { return require({0, 1}); }

 private:
  XmlGroup& g_;
};

// Indices 1 and 2 are two spellings of one field. Only bit 1 is ever used for them, because
// child() folds 2 into 1.
constexpr std::array<std::string_view, 3> kDeletedObjectFields = {"UUID", "deletion_time", "DeletionTime"};
class DeletedObjectFrame final : public Record {
 public:
  explicit DeletedObjectFrame(XmlDeletedObject& d) : Record(kDeletedObjectFields, 0), d_(d) {}
  Step child(std::string_view name, bool) override {
    int i = find(name);
    if (i < 0) return other();
    // Files write the time as DeletionTime; both spellings fill the one field.
    if (i == 2) i = 1;
    // Comes after the folding, so that one element of each spelling is a duplicate. The error then
    // names "deletion_time" even if both elements were written DeletionTime.
    TAKE(i);
    return i == 0 ? UUID(d_.uuid) : OPT_TIME(d_.deletion_time);
  }
  XmlStatus end() override { return require({0}); }

 private:
  XmlDeletedObject& d_;
};

// A lasting one-name table for the list frame, which keeps a view of it.
constexpr std::array<std::string_view, 1> kDeletedObjectName = {"DeletedObject"};
using DeletedObjectsFrame = ListFrame<XmlDeletedObject, DeletedObjectFrame>;

constexpr std::array<std::string_view, 2> kRootFields = {"Group", "DeletedObjects"};
class RootFrame final : public Record {
 public:
  // With no list field, a second top-level Group is a duplicate and does not become a sibling.
  explicit RootFrame(XmlRoot& r) : Record(kRootFields, 0), r_(r) {}
  Step child(std::string_view name, bool nil) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    // The nil flag is not consulted: the top group is required, so a nil one is read like any
    // other and fails if its UUID or Name is missing.
    if (i == 0) return record<GroupFrame>(r_.group);
    if (nil) return XmlStep::skip();
    // From here on the list counts as present, even if it turns out to hold nothing.
    r_.deleted_objects.emplace();
    return record<DeletedObjectsFrame>(*r_.deleted_objects, kDeletedObjectName);
  }
  XmlStatus end() override { return require({0}); }

 private:
  XmlRoot& r_;
};

constexpr std::array<std::string_view, 5> kProtectionFields = {"ProtectTitle", "ProtectUserName", "ProtectPassword",
                                                               "ProtectURL", "ProtectNotes"};
// Each flag is optional, so a setting that is missing stays distinct from one written as false. An
// empty element of this kind is accepted.
class MemoryProtectionFrame final : public Record {
 public:
  explicit MemoryProtectionFrame(XmlMemoryProtection& m) : Record(kProtectionFields, 0), m_(m) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return OPT_FLAG(m_.protect_title);
      case 1: return OPT_FLAG(m_.protect_username);
      case 2: return OPT_FLAG(m_.protect_password);
      case 3: return OPT_FLAG(m_.protect_url);
      default: return OPT_FLAG(m_.protect_notes);
    }
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlMemoryProtection& m_;
};

constexpr std::array<std::string_view, 4> kIconFields = {"UUID", "Name", "LastModificationTime", "Data"};
class IconFrame final : public Record {
 public:
  explicit IconFrame(XmlIcon& icon) : Record(kIconFields, 0), icon_(icon) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return UUID(icon_.uuid);
      case 1: return OPT_TEXT(icon_.name);
      // The strict variant is used for icons alone: an empty time, which elsewhere counts as
      // absent, stops the parse here.
      case 2: return OPT_TIME_STRICT(icon_.last_modification);
      default: return value<SecureBytes, set_base64_data>(icon_.data);
    }
  }
  // Indices 0 and 3, the UUID and the image data. With both missing, the UUID is the one reported.
  XmlStatus end() override { return require({0, 3}); }

 private:
  XmlIcon& icon_;
};

constexpr std::array<std::string_view, 1> kIconName = {"Icon"};
using CustomIconsFrame = ListFrame<XmlIcon, IconFrame>;

// Index 0 is the element's text and 1 to 3 are attributes, numbered as attribute() sets their
// bits. Only the attribute ID is required at the end.
constexpr std::array<std::string_view, 4> kPoolBinaryFields = {"$value", "@ID", "@Compressed", "@Protected"};
// Stores the text as it was written, next to its flags. Nothing is decoded or unpacked here, so
// whoever uses the record has to apply the flags.
class PoolBinaryFrame final : public Record {
 public:
  explicit PoolBinaryFrame(XmlPoolBinary& b) : Record(kPoolBinaryFields, 0), b_(b) {}
  XmlStatus attribute(std::string_view name, std::string_view value) override {
    if (name == "ID") {
      seen_ |= 1U << 1;
      return store(b_.id, decode_reference_number(value));
    }
    if (name == "Compressed") {
      seen_ |= 1U << 2;
      return store(b_.compressed, decode_optional_flag(value));
    }
    if (name == "Protected") {
      seen_ |= 1U << 3;
      return store(b_.is_protected, decode_optional_flag(value));
    }
    return ok_value;
  }
  Step child(std::string_view name, bool) override {
    // Marks the text slot first, so an element after text is reported as a duplicate "$value" and
    // one before it as an unexpected tag.
    TAKE(0);
    return fail("unexpected start tag <" + std::string(name) + "> inside a value");
  }
  // Blank text does not count as content, so an element holding only line breaks keeps its text as
  // initialised. Non-blank text may arrive once; a second piece would fail as a duplicate and not
  // be appended.
  XmlStatus text(std::string_view t) override {
    if (is_xml_blank(t)) return ok_value;
    TAKE(0);
    b_.text.assign(t);
    return ok_value;
  }
  // A binary without text is an empty attachment (writers store a 0-byte
  // file so, with any flags).
  XmlStatus end() override { return require({1}); }

 private:
  XmlPoolBinary& b_;
};

constexpr std::array<std::string_view, 1> kBinaryName = {"Binary"};
using BinariesFrame = ListFrame<XmlPoolBinary, PoolBinaryFrame>;

// With 26 names this is the longest table, using bits 0 to 25 of the 32-bit seen_ mask. More than
// 32 would need a wider type.
constexpr std::array<std::string_view, 26> kMetaFields = {"Generator",
                                                          "DatabaseName",
                                                          "DatabaseNameChanged",
                                                          "DatabaseDescription",
                                                          "DatabaseDescriptionChanged",
                                                          "DefaultUserName",
                                                          "DefaultUserNameChanged",
                                                          "MaintenanceHistoryDays",
                                                          "Color",
                                                          "MasterKeyChanged",
                                                          "MasterKeyChangeRec",
                                                          "MasterKeyChangeForce",
                                                          "MemoryProtection",
                                                          "CustomIcons",
                                                          "RecycleBinEnabled",
                                                          "RecycleBinUUID",
                                                          "RecycleBinChanged",
                                                          "EntryTemplatesGroup",
                                                          "EntryTemplatesGroupChanged",
                                                          "LastSelectedGroup",
                                                          "LastTopVisibleGroup",
                                                          "HistoryMaxItems",
                                                          "HistoryMaxSize",
                                                          "SettingsChanged",
                                                          "Binaries",
                                                          "CustomData"};
class MetaFrame final : public Record {
 public:
  // No list bits although icons and binaries repeat: each kind sits in its own wrapper element,
  // which may come once, and the repeats are handled by the frame of that wrapper.
  explicit MetaFrame(XmlMeta& m) : Record(kMetaFields, 0), m_(m) {}
  Step child(std::string_view name, bool nil) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    switch (i) {
      case 0: return OPT_TEXT(m_.generator);
      case 1: return OPT_TEXT(m_.database_name);
      case 2: return OPT_TIME(m_.database_name_changed);
      case 3: return OPT_TEXT(m_.database_description);
      case 4: return OPT_TIME(m_.database_description_changed);
      case 5: return OPT_TEXT(m_.default_username);
      case 6: return OPT_TIME(m_.default_username_changed);
      case 7: return OPT_UNSIGNED(m_.maintenance_history_days);
      case 8: return OPT_COLOR(m_.color);
      case 9: return OPT_TIME(m_.master_key_changed);
      // Signed, as KeePass writes -1 in settings of this sort when they are off. The history
      // limits below are read the same way.
      case 10: return OPT_SIGNED(m_.master_key_change_rec);
      case 11: return OPT_SIGNED(m_.master_key_change_force);
      case 12: return optional_record<MemoryProtectionFrame>(m_.memory_protection, nil);
      case 13:
        if (nil) return XmlStep::skip();
        m_.custom_icons.emplace();
        return record<CustomIconsFrame>(*m_.custom_icons, kIconName);
      case 14: return OPT_FLAG(m_.recycle_bin_enabled);
      // The references to groups in this record use the blank-tolerant reader, so an empty element
      // means no group and not a malformed UUID.
      case 15: return OPT_UUID_BLANK(m_.recycle_bin_uuid);
      case 16: return OPT_TIME(m_.recycle_bin_changed);
      case 17: return OPT_UUID_BLANK(m_.entry_templates_group);
      case 18: return OPT_TIME(m_.entry_templates_group_changed);
      case 19: return OPT_UUID_BLANK(m_.last_selected_group);
      case 20: return OPT_UUID_BLANK(m_.last_top_visible_group);
      case 21: return OPT_SIGNED(m_.history_max_items);
      case 22: return OPT_SIGNED(m_.history_max_size);
      case 23: return OPT_TIME(m_.settings_changed);
      case 24:
        // A nil wrapper still uses up the field, but leaves the optional unset and its contents
        // unread.
        if (nil) return XmlStep::skip();
        m_.binaries.emplace();
        return record<BinariesFrame>(*m_.binaries, kBinaryName);
      default: return optional_record<CustomDataFrame>(m_.custom_data, nil);
    }
  }
  XmlStatus end() override { return ok_value; }

 private:
  XmlMeta& m_;
};

constexpr std::array<std::string_view, 2> kFileFields = {"Meta", "Root"};
// Meta and Root may come in either order, since nothing read from one is used in reading the
// other. If both are missing, Meta is reported.
class KeePassFileFrame final : public Record {
 public:
  explicit KeePassFileFrame(KeePassFile& f) : Record(kFileFields, 0), f_(f) {}
  Step child(std::string_view name, bool) override {
    const int i = find(name);
    if (i < 0) return other();
    TAKE(i);
    if (i == 0) return record<MetaFrame>(f_.meta);
    return record<RootFrame>(f_.root);
  }
  XmlStatus end() override { return require({0, 1}); }

 private:
  KeePassFile& f_;
};

// Above the document element: whatever its name, it is the KeePassFile.
class DocumentFrame final : public XmlFrame {
 public:
  explicit DocumentFrame(KeePassFile& f) : f_(f) {}
  // The name is not compared, so a document with another root name fails only if it lacks Meta or
  // Root. Nil is ignored as well.
  Step child(std::string_view, bool) override { return record<KeePassFileFrame>(f_); }
  XmlStatus end() override { return ok_value; }

 private:
  KeePassFile& f_;
};

// The field macros end with the frames that use them.
#undef TAKE
#undef TEXT
#undef OPT_TEXT
#undef FLAG
#undef OPT_FLAG
#undef OPT_UNSIGNED
#undef OPT_SIGNED
#undef UUID
#undef OPT_UUID
#undef OPT_UUID_BLANK
#undef OPT_TIME
#undef OPT_TIME_STRICT
#undef OPT_COLOR

}  // namespace

// All frames write straight into the local file, which is declared before the root frame and so
// outlives it. On failure the half-filled record is discarded and only the message leaves.
Result<KeePassFile, std::string> parse_keepass_document(std::span<const std::uint8_t> xml) {
  KeePassFile file;
  DocumentFrame root(file);
  auto status = read_xml_document(xml, root);
  if (!status) return fail(std::move(status).error());
  return file;
}

// Uses the same frames as parse_keepass_document, so both fill records by the same rules. What
// differs is the reader call, which can also stop on its structure budget, and the typed error.
Result<KeePassFile, KeePassXmlError> parse_keepass_document_within_budget(std::span<const std::uint8_t> xml) {
  KeePassFile file;
  DocumentFrame root(file);
  auto status = read_xml_document_within_budget(xml, root);
  if (status) return file;
  // Refers into status, so the message can be moved out below without a copy; status must not be
  // reused afterwards.
  XmlReadFailure& failure = status.error();
  // Running out of budget gets its own kind with an empty detail, so callers can tell it from a
  // malformed document without comparing texts.
  if (failure.kind == XmlReadFailure::Kind::StructureBudget) {
    return fail(KeePassXmlError{KeePassXmlError::Kind::StructureBudgetExceeded, {}});
  }
  // Every other failure kind is folded into one, including the duplicate and missing field errors
  // raised by the frames; the message alone tells them apart.
  return fail(KeePassXmlError{KeePassXmlError::Kind::XmlDocument, std::move(failure.message)});
}

}  // namespace tolvane::keepass
