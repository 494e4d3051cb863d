// The trace of one run (--trace SEED): a line for each event, in the order
// the run makes them, each naming its device. Values are the simulated
// vault's test data, shortened; they stay in zeroing strings until written.
#include <ostream>

#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

// Longer values show their start only.
constexpr std::size_t kValueShown = 60;

// The limit counts bytes and is inclusive: 60 bytes are written whole, while 61 become the first
// 60 followed by "...". Appending straight to the caller's SecureString avoids an ordinary string
// holding the value on the way.
void append_value(SecureString& line, std::string_view value) {
  if (value.size() <= kValueShown) {
    line += value;
    return;
  }
  line += value.substr(0, kValueShown);
  line += "...";
}

// Without a default case, a compiler's switch warnings can point out an enumerator added later but
// not named here. The view returned refers to a string literal, so it stays valid after the call.
std::string_view because_name(AskedBecause because) {
  switch (because) {
    case AskedBecause::both_changed: return "both sides changed it";
    case AskedBecause::edit_against_deletion: return "an edit against a deletion";
    case AskedBecause::second_copy: return "a second copy's value";
    case AskedBecause::unwritable_both: return "both changed members no operation writes";
    case AskedBecause::value_cannot_tell: return "a value of the journal's, which cannot tell";
  }
  return "?";
}

}  // namespace

std::string crash_point_name(CrashPoint at) {
  switch (at) {
    case CrashPoint::after_review: return "after a review";
    case CrashPoint::after_resolve: return "after a resolve";
    case CrashPoint::after_store_accepted: return "after the store accepted its write, before confirming";
    case CrashPoint::after_confirm: return "after confirming, before storing the file";
    case CrashPoint::local_save_before_rename: return "while storing a file, before the rename";
    case CrashPoint::local_save_after_rename: return "while storing a file, after the rename";
    case CrashPoint::question_open: return "while its user is being asked";
    case CrashPoint::before_writing_members: return "after a resolve, before writing the other side's members";
  }
  return "?";
}

void World::trace(std::size_t index, std::string_view what) {
  // Both arms must be views of storage that outlives this line. If the name is a std::string,
  // leaving out the conversion would build a temporary string and leave the view dangling.
  const std::string_view name = index < devices_.size() ? std::string_view(devices_[index].name) : "?";
  *trace_ << '#' << ++traced_ << ' ' << name << ": " << what << '\n';
}

void World::trace_change(std::size_t index, std::string_view operation, const std::vector<std::string>& keys,
                         const Records& before, const Records& after) {
  SecureString line;
  line += operation;
  if (keys.empty()) line += ", which changed nothing";
  for (const std::string& key : keys) {
    // Comparing addresses finds the first element even if a key occurs twice; this needs the loop
    // to bind by reference.
    line += (&key == &keys.front()) ? " " : "; ";
    line += key;
    // Both split results are temporaries that live until this call ends, so the callback copies
    // what it needs of the values into the line at once.
    for_each_difference(split_members(key, record_text(before, key)), split_members(key, record_text(after, key)),
                        [&](const std::string& path, std::string_view from, std::string_view to) {
                          // An empty path stands for the record itself, as when it is created or
                          // deleted.
                          line += path.empty() ? " (record) " : " " + path + " ";
                          append_value(line, from);
                          line += " -> ";
                          append_value(line, to);
                        });
  }
  trace(index, line.view());
}

void World::trace_question(const MemberQuestion& question, bool keep_local) {
  SecureString line;
  line += "asked about ";
  line += question.record;
  line += question.member.empty() ? std::string_view(" as a whole") : std::string_view(" member ");
  line += question.member;
  line += " (";
  line += because_name(question.because);
  line += "): its own ";
  append_value(line, question.local);
  line += ", the other side's ";
  append_value(line, question.remote);
  line += ", the base's ";
  append_value(line, question.base);
  line += keep_local ? "; keeps its own" : "; keeps the other side's";
  // The question names its device but carries no index, so the index is looked up by name; without
  // a match no line is written.
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    if (devices_[index].name == question.device) trace(index, line.view());
  }
}

void World::trace_exchange(std::size_t index, const ExchangeResult& result) {
  // The version is read when this runs, not taken from the result, so where the caller places the
  // call decides which version is shown.
  trace(index, "exchanges with the store at version " + std::to_string(store_->current().version) + ": " +
                   result.relationship + ", " + std::string(result.action));
}

}  // namespace tolvane::sync_simulation
