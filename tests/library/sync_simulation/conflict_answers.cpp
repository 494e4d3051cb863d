#include "conflict_answers.hpp"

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
// member both sides changed (or, for a second copy, a value neither the base
// nor the session holds).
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
    // The side without the journal holds a value the device's user replaced:
    // that side did not change the member; the journal's side did.
    const std::string_view foreign = journal_of_other ? l : r;
    const bool replaced_by_user = foreign != b && journal.replaced(key, path, foreign);
    bool keep_local = false;
    if (replaced_by_user) {
      keep_local = !journal_of_other;
    } else if (second_copy ? r == b : change == MemberChange::local_only) {
      keep_local = true;
    } else if (!second_copy && change == MemberChange::remote_only) {
      keep_local = false;
    } else {
      MemberQuestion question = asked;
      question.member = path;
      question.local = l;
      question.remote = r;
      question.base = b;
      question.because = second_copy                    ? AskedBecause::second_copy
                         : host_cannot_write(key, path) ? AskedBecause::unwritable_both
                                                        : AskedBecause::both_changed;
      keep_local = ask(question);
    }
    (keep_local ? winners.from_local : winners.from_remote).push_back(path);
  }
  return winners;
}

bool any_unwritable(std::string_view key, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (host_cannot_write(key, path)) return true;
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

void Journal::keep_differing(std::string_view key, const Members& session, const Members& base) {
  const auto record = replaced_.find(key);
  if (record == replaced_.end()) return;
  for (auto member = record->second.begin(); member != record->second.end();) {
    const bool differs = member_value(session, member->first) != member_value(base, member->first);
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
    MemberQuestion asked{
        device, key, "", local_text.view(), remote_text.view(), base_text.view(), AskedBecause::both_changed};

    const bool local_gone = local_text == kAbsent;
    const bool remote_gone = remote_text == kAbsent;
    if (local_gone || remote_gone) {
      // A deletion against the other side: the record is kept or deleted whole.
      const bool local_changed = local != base;
      const bool remote_changed = remote != base;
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
      } else if (!remote_changed) {
        decided.keep_local = true;
      } else if (!local_changed) {
        decided.keep_local = false;
      } else {
        asked.because = AskedBecause::edit_against_deletion;
        decided.keep_local = ask(asked);
      }
      decided.kept_over_deletion = key.starts_with("folder:") && base_text != kAbsent &&
                                   (decided.keep_local ? remote_gone && !local_gone : local_gone && !remote_gone);
      answers.decided_.push_back(std::move(decided));
      continue;
    }

    MemberWinners winners =
        member_winners(key, local, remote, base, second_copy, asked, ask, journal, journal_of_other);
    const bool local_unwritable = any_unwritable(key, winners.from_local);
    const bool remote_unwritable = any_unwritable(key, winners.from_remote);
    if (local_unwritable && remote_unwritable) {
      // Each side holds members no operation writes: one side's are lost
      // whichever is answered, and the user picks.
      asked.because = AskedBecause::unwritable_both;
      decided.keep_local = ask(asked);
    } else if (local_unwritable || remote_unwritable) {
      decided.keep_local = local_unwritable;
    } else {
      // The side whose trash state the merge keeps, then the side that
      // leaves the fewer members to write.
      const std::string_view trash_l = member_value(local, "deletedAt");
      const std::string_view trash_r = member_value(remote, "deletedAt");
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
    if (!written.empty()) {
      JsonValue merged = parse(decided.answered.view());
      for (const std::string& path : written) {
        if (host_cannot_write(key, path)) continue;  // lost by the user's answer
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

// The item as item.update takes it: without the members the library manages.
JsonValue editable_item(const JsonValue& item) {
  JsonValue copy = item.clone();
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history", "deletedAt", "purgeAfter"}) {
    copy.as_object()->erase(name);
  }
  return copy;
}

JsonValue one_id(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

Payload in_session(std::string_view session) { return Payload().text("sessionHandle", session); }

bool holds_folder(Library& library, std::string_view session, std::string_view id) {
  return read_record(library, session, folder_key(id)) != kAbsent;
}

// `merged` without the members in which the resolve changed the answered
// side (the merge's repair of the folder tree): those stay as the session holds them.
JsonValue as_resolved(std::string_view key, std::string_view answered, std::string_view merged, std::string_view now) {
  JsonValue result = parse(merged);
  const Members before = split_members(key, answered);
  const Members after = split_members(key, now);
  for (const std::string& path : paths_of({&before, &after})) {
    if (member_value(before, path) != member_value(after, path))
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

void write_item(Library& library, std::string_view session, std::string_view id, const JsonValue& merged,
                const JsonValue& now) {
  const bool trashed_now = now.find("deletedAt") != nullptr && !now.find("deletedAt")->is_null();
  const bool trashed = merged.find("deletedAt") != nullptr && !merged.find("deletedAt")->is_null();
  JsonValue edited = editable_item(merged);
  // A folder the session no longer holds is no folder to file in.
  if (const JsonValue* folder = edited.find("folderId");
      folder != nullptr && folder->is_string() && !holds_folder(library, session, folder->as_string()->view())) {
    edited.as_object()->erase("folderId");
  }
  const bool edits = !(edited == editable_item(now));
  if (trashed_now && (edits || !trashed))
    library.call("item.restore", in_session(session).value("itemIds", one_id(id)));
  if (edits) library.call("item.update", in_session(session).text("itemId", id).value("item", std::move(edited)));
  if (trashed && (edits || !trashed_now)) library.call("item.trash", in_session(session).value("itemIds", one_id(id)));
}

// Whether the item, in no folder now, was taken out of folder `id` when the
// folder was deleted and has been in no folder since: its last
// "folder-removed" history entry holds it in that folder, and no entry after
// it holds it in any.
bool taken_out_of(const JsonValue& item, std::string_view id) {
  if (const JsonValue* folder = item.find("folderId"); folder != nullptr && !folder->is_null()) return false;
  const JsonValue* history = item.find("history");
  if (history == nullptr || !history->is_array()) return false;
  const JsonArray& entries = *history->as_array();
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const JsonValue* earlier = entry->find("item");
    const JsonValue* folder = earlier == nullptr ? nullptr : earlier->find("folderId");
    const SecureString* named = folder == nullptr ? nullptr : folder->as_string();
    const JsonValue* reason = entry->find("reason");
    if (reason != nullptr && reason->is_string() && reason->as_string()->view() == "folder-removed") {
      return named != nullptr && named->view() == id;
    }
    if (named != nullptr) return false;
  }
  return false;
}

// Files back into folder `id` the items its deletion took out of it.
bool refile(Library& library, std::string_view session, std::string_view id) {
  JsonArray items;
  for (const auto& [key, text] : read_records(library, session)) {
    if (!key.starts_with("item:") || text == kAbsent) continue;
    if (taken_out_of(parse(text.view()), id)) items.emplace_back(std::string_view(key).substr(key.find(':') + 1));
  }
  if (items.empty()) return false;
  library.call("folder.moveItems",
               in_session(session).value("itemIds", JsonValue(std::move(items))).text("folderId", id));
  return true;
}

}  // namespace

bool ConflictAnswers::write_members(Library& library, std::string_view session) const {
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
        write_item(library, session, id, merged, parse(now.view()));
      }
    }
  }
  for (const Decided& decided : decided_) {
    if (decided.kept_over_deletion)
      wrote = refile(library, session, decided.key.substr(decided.key.find(':') + 1)) || wrote;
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
