#include "conflict_answers.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "records.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw Fault("a record's text is not JSON");
  return std::move(*value);
}

std::set<std::string, std::less<>> paths_of(std::initializer_list<const Members*> sides) {
  std::set<std::string, std::less<>> paths;
  for (const Members* side : sides) {
    for (const auto& entry : *side) paths.insert(entry.first);
  }
  paths.erase("");
  return paths;
}

// Which side each member of a record is kept from.
struct MemberWinners {
  std::vector<std::string> from_local;   // the session's value is kept, and differs from the other's
  std::vector<std::string> from_remote;  // the other side's value is kept, and differs from the session's
};

// For each member in which the two sides differ, the side it is kept from:
// the three-way reading against the base, and the user's answer about a
// member both sides changed, about a value of the journal's on the side
// without it (or, for a second copy, about a value neither the base nor the
// session holds).
MemberWinners member_winners(std::string_view key, const Members& local, const Members& remote, const Members& base,
                             bool second_copy, const MemberQuestion& asked, const AskMember& ask,
                             const Journal& journal, bool journal_of_other) {
  MemberWinners winners;
  for (const std::string& path : paths_of({&local, &remote, &base})) {
    const std::string_view l = member_value(local, path);
    const std::string_view r = member_value(remote, path);
    const std::string_view b = member_value(base, path);
    if (l == r) continue;
    const MemberChange change = read_three_way(l, r, b);
    // The side without the journal holds a value the device's user replaced
    // since the base: the device's own come back, or the same value made
    // again elsewhere. No text tells which.
    const std::string_view foreign = journal_of_other ? l : r;
    const bool cannot_tell = !second_copy && foreign != b && journal.replaced(key, path, foreign);
    bool keep_local = false;
    if (!cannot_tell && (second_copy ? r == b : change == MemberChange::local_only)) {
      keep_local = true;
    } else if (!cannot_tell && !second_copy && change == MemberChange::remote_only) {
      keep_local = false;
    } else {
      MemberQuestion question = asked;
      question.member = path;
      question.local = l;
      question.remote = r;
      question.base = b;
      question.because = second_copy                    ? AskedBecause::second_copy
                         : cannot_tell                  ? AskedBecause::value_cannot_tell
                         : host_cannot_write(key, path) ? AskedBecause::unwritable_both
                                                        : AskedBecause::both_changed;
      keep_local = ask(question);
    }
    (keep_local ? winners.from_local : winners.from_remote).push_back(path);
  }
  return winners;
}

// Whether the members `paths` add an attachment `side` holds.
bool adds_attachment(const std::vector<std::string>& paths, const Members& side) {
  for (const std::string& path : paths) {
    if (attachment_member(path) && member_value(side, path) != kNoValue) return true;
  }
  return false;
}

// Whether an operation cannot write some member of `paths` from its value in
// `from` to its value in `to`.
bool any_unwritable(std::string_view key, const std::vector<std::string>& paths, const Members& from,
                    const Members& to) {
  for (const std::string& path : paths) {
    if (!host_can_write(key, path, member_value(from, path), member_value(to, path))) return true;
  }
  return false;
}

}  // namespace

void Journal::note(std::string_view key, std::string_view path, std::string_view before) {
  bool& fresh = fresh_[std::string(key)][std::string(path)];
  // A value the user typed and replaced before the device stored it never
  // left the session: it cannot come back.
  if (fresh) return;
  fresh = true;
  std::vector<SecureString>& values = replaced_[std::string(key)][std::string(path)];
  for (const SecureString& value : values) {
    if (value == before) return;
  }
  values.emplace_back(before);
}

bool Journal::replaced(std::string_view key, std::string_view path, std::string_view value) const {
  const auto record = replaced_.find(key);
  if (record == replaced_.end()) return false;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return false;
  for (const SecureString& held : member->second) {
    if (held == value) return true;
  }
  return false;
}

std::vector<std::string> Journal::keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : replaced_) keys.push_back(entry.first);
  return keys;
}

void Journal::keep_differing(std::string_view key, const Members& session, const Members& base, const Members* before) {
  const auto record = replaced_.find(key);
  if (record == replaced_.end()) return;
  for (auto member = record->second.begin(); member != record->second.end();) {
    const std::string_view now = member_value(session, member->first);
    const std::string_view at_base = member_value(base, member->first);
    // The session held it before the merge, and it is no value the user
    // replaced (changed back to): the user's own, made on both sides.
    const bool made_on_both =
        before != nullptr && member_value(*before, member->first) == now &&
        std::none_of(member->second.begin(), member->second.end(), [&](const SecureString& v) { return v == now; });
    const bool differs = now != at_base || made_on_both;
    member = differs ? std::next(member) : record->second.erase(member);
  }
  if (record->second.empty()) replaced_.erase(record);
}

Journal Journal::stored() const {
  Journal copy;
  for (const auto& [key, members] : replaced_) {
    for (const auto& [path, values] : members) {
      std::vector<SecureString>& held = copy.replaced_[key][path];
      for (const SecureString& value : values) held.push_back(value.clone());
    }
  }
  return copy;
}

ConflictAnswers ConflictAnswers::decide(Library& library, const ThreeSessions& sessions, const JsonValue& review,
                                        bool second_copy, std::string_view device, const AskMember& ask,
                                        const Journal& journal, bool journal_of_other) {
  ConflictAnswers answers;
  for (const JsonValue& conflict : array_member(review, "recordConflicts")) {
    Decided decided;
    decided.conflict_id = std::string(text_member(conflict, "id"));
    decided.key = conflict_key(conflict);
    const std::string& key = decided.key;
    const SecureString local_text = read_record(library, sessions.session, key);
    const SecureString remote_text = read_record(library, sessions.other, key);
    const SecureString base_text = read_record(library, sessions.base, key);
    const Members local = split_members(key, local_text.view());
    const Members remote = split_members(key, remote_text.view());
    const Members base = split_members(key, base_text.view());
    MemberQuestion asked{device,
                         key,
                         "",
                         local_text.view(),
                         remote_text.view(),
                         base_text.view(),
                         AskedBecause::both_changed,
                         local_text.view(),
                         remote_text.view()};

    const bool local_gone = local_text == kAbsent;
    const bool remote_gone = remote_text == kAbsent;
    if (local_gone || remote_gone) {
      // A deletion against the other side: the record is kept or deleted whole.
      const bool local_changed = local != base;
      const bool remote_changed = remote != base;
      // The side without the journal holds the record as the device's user
      // had it before deleting it: as for a member (member_winners), its
      // own come back or the record made again elsewhere, and the user is
      // asked.
      const std::string_view foreign = member_value(journal_of_other ? local : remote, "");
      const bool replaced_by_user = foreign != member_value(base, "") && journal.replaced(key, "", foreign);
      if (local_gone && remote_gone) {
        decided.keep_local = false;
      } else if (second_copy) {
        // The copy's side counts only where it is neither the base's nor the session's.
        if (remote_text == base_text) {
          decided.keep_local = true;
        } else {
          asked.because = AskedBecause::second_copy;
          decided.keep_local = ask(asked);
        }
      } else if (replaced_by_user) {
        asked.because = AskedBecause::value_cannot_tell;
        decided.keep_local = ask(asked);
      } else if (!remote_changed) {
        decided.keep_local = true;
      } else if (!local_changed) {
        decided.keep_local = false;
      } else {
        asked.because = AskedBecause::edit_against_deletion;
        decided.keep_local = ask(asked);
      }
      answers.decided_.push_back(std::move(decided));
      continue;
    }

    MemberWinners winners =
        member_winners(key, local, remote, base, second_copy, asked, ask, journal, journal_of_other);
    const bool local_unwritable = any_unwritable(key, winners.from_local, remote, local);
    const bool remote_unwritable = any_unwritable(key, winners.from_remote, local, remote);
    const std::string_view trash_l = member_value(local, "deletedAt");
    const std::string_view trash_r = member_value(remote, "deletedAt");
    if (local_unwritable && remote_unwritable) {
      // Each side holds members no operation writes: one side's are lost
      // whichever is answered, and the user picks.
      asked.because = AskedBecause::unwritable_both;
      decided.keep_local = ask(asked);
    } else if (local_unwritable || remote_unwritable) {
      decided.keep_local = local_unwritable;
    } else if (trash_l != kNoValue && adds_attachment(winners.from_local, local)) {
      // An attachment of an item in the session's trash cannot be read
      // there: the session's side is answered, and the other side's
      // attachments are read in the other file's session.
      decided.keep_local = true;
    } else {
      // The side whose trash state the merge keeps, then the side that
      // leaves the fewer members to write.
      bool trash_from_local = false;
      for (const std::string& path : winners.from_local) trash_from_local = trash_from_local || path == "deletedAt";
      if (trash_l != trash_r) {
        decided.keep_local = trash_from_local;
      } else if (winners.from_local.empty() && winners.from_remote.empty() && !second_copy && local_text == base_text) {
        // Both sides read alike, and the session holds the base's revision,
        // untouched: the store's, which its chain has moved on to. Answered,
        // the session's older one would go back into the store's file, and a
        // device holding a revision made over it in between would take the
        // store's as its own past. A session that sealed the record since
        // keeps its own: made over its earlier ones, which may be out there
        // too. So does a session against a second copy, which may be older.
        decided.keep_local = false;
      } else {
        decided.keep_local = winners.from_local.size() >= winners.from_remote.size();
      }
    }
    const Members& kept = decided.keep_local ? local : remote;
    const Members& other = decided.keep_local ? remote : local;
    const std::vector<std::string>& written = decided.keep_local ? winners.from_remote : winners.from_local;
    decided.answered = (decided.keep_local ? local_text : remote_text).clone();
    decided.carried = carried_attachments(library, decided.keep_local ? sessions.other : sessions.session, key,
                                          decided.keep_local ? remote_text.view() : local_text.view(), written);
    if (!written.empty()) {
      JsonValue merged = parse(decided.answered.view());
      for (const std::string& path : written) {
        // Lost by the user's answer.
        if (!host_can_write(key, path, member_value(kept, path), member_value(other, path))) continue;
        set_member(merged, key, path, member_value(other, path));
      }
      decided.merged = to_json_text(merged);
      decided.write_after = split_members(key, decided.merged.view()) != kept;
    }
    answers.decided_.push_back(std::move(decided));
  }
  return answers;
}

namespace {

JsonValue one_id(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

Payload in_session(std::string_view session) { return Payload().text("sessionHandle", session); }

bool trashed(const JsonValue& item) {
  const JsonValue* deleted = item.find("deletedAt");
  return deleted != nullptr && !deleted->is_null();
}

const JsonArray* attachments_of(const JsonValue& item) {
  const JsonValue* attachments = item.find("attachments");
  return attachments == nullptr ? nullptr : attachments->as_array();
}

}  // namespace

std::vector<ConflictAnswers::Carried> ConflictAnswers::carried_attachments(Library& library, std::string_view session,
                                                                           std::string_view key, std::string_view text,
                                                                           const std::vector<std::string>& written) {
  std::vector<Carried> carried;
  if (!key.starts_with("item:")) return carried;
  const JsonValue item = parse(text);
  const JsonArray* attachments = attachments_of(item);
  if (attachments == nullptr) return carried;
  const std::string_view id = key.substr(key.find(':') + 1);
  bool restored = !trashed(item);
  for (const JsonValue& entry : *attachments) {
    if (std::find(written.begin(), written.end(), attachment_path(entry)) == written.end()) continue;
    // attachment.read reads no item in the trash: restored in the other
    // file's session, which is locked without saving.
    if (!restored) library.call("item.restore", in_session(session).value("itemIds", one_id(id)));
    restored = true;
    const JsonValue read = library.call("attachment.read", in_session(session)
                                                               .text("itemId", id)
                                                               .text("attachmentId", text_member(entry, "id"))
                                                               .text("reveal", "userVisible"));
    carried.push_back(Carried{attachment_identity(entry), std::string(text_member(entry, "name")),
                              std::string(text_member(entry, "mimeType")), secret_member(read, "bytesBase64")});
  }
  return carried;
}

namespace {

// The item as item.update takes it: without the members the library manages
// and the attachments, which the attachment operations write.
JsonValue editable_item(const JsonValue& item) {
  JsonValue copy = item.clone();
  for (const std::string_view name :
       {"id", "createdAt", "updatedAt", "history", "deletedAt", "purgeAfter", "attachments"}) {
    copy.as_object()->erase(name);
  }
  return copy;
}

bool holds_folder(Library& library, std::string_view session, std::string_view id) {
  return read_record(library, session, folder_key(id)) != kAbsent;
}

// `merged` without the members in which the resolve changed the answered
// side's value it keeps (the merge's repair of the folder tree): those stay
// as the session holds them. A member kept from the other side is written.
JsonValue as_resolved(std::string_view key, std::string_view answered, std::string_view merged, std::string_view now) {
  JsonValue result = parse(merged);
  const Members before = split_members(key, answered);
  const Members after = split_members(key, now);
  const Members kept = split_members(key, merged);
  for (const std::string& path : paths_of({&before, &after})) {
    const std::string_view value = member_value(before, path);
    if (value != member_value(after, path) && member_value(kept, path) == value)
      set_member(result, key, path, member_value(after, path));
  }
  return result;
}

void write_settings(Library& library, std::string_view session, JsonValue merged) {
  library.call("settings.update", in_session(session).value("settings", std::move(merged)));
}

void write_folder(Library& library, std::string_view session, std::string_view id, const JsonValue& merged) {
  Payload payload = in_session(session).text("folderId", id).text("name", text_member(merged, "name"));
  const JsonValue* parent = merged.find("parentId");
  if (parent != nullptr && parent->is_string() && holds_folder(library, session, parent->as_string()->view())) {
    payload.text("parentId", parent->as_string()->view());
  }
  if (const JsonValue* icon = merged.find("icon"); icon != nullptr && icon->is_string()) {
    payload.text("icon", icon->as_string()->view());
  }
  const Reply reply = library.try_call("folder.update", payload);
  // A move the session's tree no longer allows is left undone, as the
  // folder operations leave it.
  if (reply.refused() && reply.refusal != "folder_cycle") throw Fault("folder.update refused: " + reply.refusal);
}

// What the attachment and passkey operations write into an item to turn
// `now` into `merged`.
struct FileEdits {
  std::vector<std::string> attachments_removed;
  std::vector<const ConflictAnswers::Carried*> attachments_added;
  std::vector<std::string> passkeys_deleted;
  std::vector<std::pair<std::string, std::string>> passkey_states;  // id, state
  bool empty() const {
    return attachments_removed.empty() && attachments_added.empty() && passkeys_deleted.empty() &&
           passkey_states.empty();
  }
};

FileEdits file_edits(const JsonValue& merged, const JsonValue& now,
                     const std::vector<ConflictAnswers::Carried>& carried) {
  FileEdits edits;
  // Each file of the merge the session lacks is added, each one the session
  // holds beyond the merge removed.
  std::set<SecureString, std::less<>> wanted;
  std::set<SecureString, std::less<>> held;
  if (const JsonArray* attachments = attachments_of(merged)) {
    for (const JsonValue& entry : *attachments) wanted.insert(attachment_identity(entry));
  }
  if (const JsonArray* attachments = attachments_of(now)) {
    for (const JsonValue& entry : *attachments) {
      SecureString identity = attachment_identity(entry);
      if (!wanted.contains(identity)) edits.attachments_removed.emplace_back(text_member(entry, "id"));
      held.insert(std::move(identity));
    }
  }
  for (const SecureString& identity : wanted) {
    if (held.contains(identity)) continue;
    const auto found = std::find_if(carried.begin(), carried.end(),
                                    [&](const ConflictAnswers::Carried& file) { return file.identity == identity; });
    if (found == carried.end()) throw Fault("an attachment to carry across was not read");
    edits.attachments_added.push_back(&*found);
  }
  // Each passkey the merge drops is deleted, each whose state it changes set.
  const JsonValue* kept = merged.find("passkeys");
  const JsonValue* passkeys = now.find("passkeys");
  if (passkeys == nullptr || !passkeys->is_array()) return edits;
  for (const JsonValue& passkey : *passkeys->as_array()) {
    const std::string_view passkey_id = text_member(passkey, "id");
    const JsonValue* merged_passkey = nullptr;
    if (kept != nullptr && kept->is_array()) {
      for (const JsonValue& other : *kept->as_array()) {
        if (text_member(other, "id") == passkey_id) merged_passkey = &other;
      }
    }
    if (merged_passkey == nullptr) {
      edits.passkeys_deleted.emplace_back(passkey_id);
    } else if (text_member(*merged_passkey, "state") != text_member(passkey, "state")) {
      edits.passkey_states.emplace_back(passkey_id, text_member(*merged_passkey, "state"));
    }
  }
  return edits;
}

void write_item(Library& library, std::string_view session, std::string_view id, const JsonValue& merged,
                const JsonValue& now, const std::vector<ConflictAnswers::Carried>& carried, std::uint64_t& added) {
  const bool trashed_now = trashed(now);
  const bool trash = trashed(merged);
  JsonValue edited = editable_item(merged);
  // A folder the session no longer holds is no folder to file in.
  if (const JsonValue* folder = edited.find("folderId");
      folder != nullptr && folder->is_string() && !holds_folder(library, session, folder->as_string()->view())) {
    edited.as_object()->erase("folderId");
  }
  const FileEdits files = file_edits(merged, now, carried);
  const bool updates = !(edited == editable_item(now));
  const bool edits = updates || !files.empty();
  if (trashed_now && (edits || !trash)) library.call("item.restore", in_session(session).value("itemIds", one_id(id)));
  if (updates) library.call("item.update", in_session(session).text("itemId", id).value("item", std::move(edited)));
  for (const std::string& attachment : files.attachments_removed) {
    library.call("attachment.remove", in_session(session).text("itemId", id).text("attachmentId", attachment));
  }
  for (const ConflictAnswers::Carried* file : files.attachments_added) {
    library.call("attachment.add", in_session(session)
                                       .text("itemId", id)
                                       .text("name", file->name)
                                       .text("mimeType", file->mime_type)
                                       .text("bytesBase64", file->bytes_base64.view()));
    ++added;
  }
  for (const std::string& passkey : files.passkeys_deleted) {
    library.call("passkey.lifecycleDelete", in_session(session).text("itemId", id).text("passkeyId", passkey));
  }
  for (const auto& [passkey, state] : files.passkey_states) {
    library.call("passkey.lifecycleSetState",
                 in_session(session).text("itemId", id).text("passkeyId", passkey).text("state", state));
  }
  if (trash && (edits || !trashed_now)) library.call("item.trash", in_session(session).value("itemIds", one_id(id)));
}

}  // namespace

bool ConflictAnswers::write_members(Library& library, std::string_view session, std::uint64_t& carried) const {
  bool wrote = false;
  // The settings first: an item's tags are then registered already.
  for (const int pass : {0, 1, 2}) {
    for (const Decided& decided : decided_) {
      if (!decided.write_after) continue;
      const std::string& key = decided.key;
      const int order = key == kSettingsKey ? 0 : key.starts_with("folder:") ? 1 : 2;
      if (order != pass) continue;
      const SecureString now = read_record(library, session, key);
      if (now == kAbsent) continue;
      JsonValue merged = as_resolved(key, decided.answered.view(), decided.merged.view(), now.view());
      if (split_members(key, to_json_text(merged).view()) == split_members(key, now.view())) continue;
      wrote = true;
      const std::string_view id = std::string_view(key).substr(key.find(':') + 1);
      if (pass == 0) {
        write_settings(library, session, std::move(merged));
      } else if (pass == 1) {
        write_folder(library, session, id, merged);
      } else {
        write_item(library, session, id, merged, parse(now.view()), decided.carried, carried);
      }
    }
  }
  return wrote;
}

JsonValue ConflictAnswers::record_choices() const {
  JsonValue choices{JsonObject()};
  for (const Decided& decided : decided_) {
    choices.as_object()->set(decided.conflict_id, JsonValue(decided.keep_local ? kLocal : kRemote));
  }
  return choices;
}

}  // namespace tolvane::sync_simulation
