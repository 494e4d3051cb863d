// The recipe of docs/operations.md, "Syncing devices": a device stores its own
// file and the base beside it as one pair, and compares the session's content
// only against the base that belongs to it.
#include <algorithm>
#include <map>
#include <utility>

#include "host_recipes.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

// Two values of what a question is about: a member's, or a record's as a
// whole, read member by member (its time and history follow from the rest,
// and move without a change of the user's).
bool same_value(std::string_view key, std::string_view member, std::string_view one, std::string_view other) {
  return member.empty() ? split_members(key, one) == split_members(key, other) : one == other;
}

}  // namespace

void DocumentedHost::store_pair(Device& device, SecureString file, const SecureString& base, std::uint64_t written_over,
                                KeptAnswers kept) {
  store_file(device, std::move(file), &base, true, written_over, kept);
}

void DocumentedHost::store_session(Device& device, SecureString file) {
  store_file(device, std::move(file), &device.session_base, true, 0, KeptAnswers::all);
}

void DocumentedHost::note_changes(Device& device, const std::vector<std::string>& keys, const Records& before,
                                  const Records& after) {
  for (const std::string& key : keys) {
    for_each_difference(
        split_members(key, record_text(before, key)), split_members(key, record_text(after, key)),
        [&](const std::string& path, std::string_view was, std::string_view) { device.journal.note(key, path, was); });
  }
}

DocumentedHost::JournaledRecords DocumentedHost::journaled_records(const Device& device, std::string_view handle) {
  JournaledRecords records;
  for (const std::string& key : device.journal.keys()) {
    records.emplace(key, split_members(key, read_record(library(), handle, key).view()));
  }
  return records;
}

void DocumentedHost::prune_journal(Device& device, const JournaledRecords& base, const JournaledRecords* before) {
  for (const auto& [key, members] : base) {
    const Members* held = nullptr;
    if (before != nullptr) {
      if (const auto found = before->find(key); found != before->end()) held = &found->second;
    }
    device.journal.keep_differing(key, split_members(key, read_record(library(), device.handle.view(), key).view()),
                                  members, held);
  }
}

void DocumentedHost::prune_journal(Device& device, const SecureString& base, const JournaledRecords* before) {
  if (device.journal.empty()) return;
  const SecureString base_handle = open_to_read(device, base);
  const JournaledRecords at_base = journaled_records(device, base_handle.view());
  lock_aside(base_handle);
  prune_journal(device, at_base, before);
}

void DocumentedHost::start(Device& device, bool by_password) {
  device.session_base = device.disk.base.clone();
  device.journal = device.disk.journal.stored();
  if (open(device, device.disk.file, by_password)) join(device, device.disk.file == device.disk.base);
}

void DocumentedHost::join(Device& device, bool at_base) {
  const PendingWrite sealed = seal(device, StoreFile{});
  if (at_base) device.disk.joined = sealed.file.clone();
  store_session(device, sealed.file.clone());
  confirm(device, sealed.save_token.view());
  enroll(device);
}

void DocumentedHost::save_locally(Device& device) {
  const PendingWrite sealed = seal(device, StoreFile{});
  store_session(device, sealed.file.clone());
  confirm(device, sealed.save_token.view());
}

SecureString DocumentedHost::unlock_enrolled(const Device& device, const SecureString& file) {
  if (device.disk.enrollment.empty()) return SecureString();
  const Reply opened = library().try_call(
      "deviceUnlock.unlock",
      Payload().text("encryptedVault", file.view()).text("enrollmentBase64", device.disk.enrollment.view()));
  if (!opened.refused()) return secret_member(opened.result, "sessionHandle");
  if (opened.refusal != "wrong_credentials") throw Fault("deviceUnlock.unlock refused: " + opened.refusal);
  return SecureString();
}

SecureString DocumentedHost::open_to_read(const Device& device, const SecureString& file, bool store_file) {
  if (SecureString handle = unlock_enrolled(device, file); !handle.empty()) return handle;
  SecureString handle =
      !store_file || device.disk.joined.empty() ? SecureString() : unlock_enrolled(device, device.disk.joined);
  if (handle.empty()) return open_aside(device, file);
  // The file does not grant this device yet. Every store's file since the
  // device joined was made over the records of the file its join sealed:
  // merged into a session on that one with every conflict and the credential
  // wrap taken from the file, the session holds the file's records.
  const JsonValue reviewed = library().call(
      "sync.review", Payload().text("sessionHandle", handle.view()).text("encryptedRemote", file.view()));
  JsonValue choices{JsonObject()};
  for (const JsonValue& conflict : array_member(reviewed, "recordConflicts")) {
    choices.as_object()->set(text_member(conflict, "id"), JsonValue(kRemote));
  }
  JsonValue resolution{JsonObject()};
  resolution.as_object()->set("recordChoices", std::move(choices));
  if (flag_member(reviewed, "credentialWrapConflict")) {
    resolution.as_object()->set("credentialWrapChoice", JsonValue(kRemote));
  }
  library().call("sync.resolve", Payload()
                                     .text("sessionHandle", handle.view())
                                     .text("encryptedRemote", file.view())
                                     .value("resolution", std::move(resolution)));
  return handle;
}

bool DocumentedHost::adopt(Device& device, const SecureString& file) {
  SecureString opened = unlock_enrolled(device, file);
  if (opened.empty() && !device.disk.enrollment.empty()) return false;
  device.session_base = file.clone();
  device.journal.clear();
  lock(device, true);
  const bool by_password = opened.empty() && open(device, file, true);
  if (!by_password) {
    device.handle = std::move(opened);
    device.disk.joined = SecureString();
  }
  store_pair(device, file.clone(), file);
  if (by_password) join(device, true);
  return true;
}

void DocumentedHost::settle_open_write(Device& device, const Store& store) {
  const SecureString* written = store.written_over(device.disk.written_over);
  if (written == nullptr || *written != device.disk.file) return;
  // The store took the write: its file and the session's are the written one.
  const SecureString taken = device.disk.file.clone();
  prune_journal(device, taken);
  device.session_base = taken.clone();
  store_pair(device, taken.clone(), taken);
}

void DocumentedHost::drop_copy_answers_changed_since(Device& device, const Store& store) {
  if (std::none_of(device.disk.answers.begin(), device.disk.answers.end(),
                   [](const GivenAnswer& given) { return given.about_copy; })) {
    return;
  }
  const std::vector<SecureString>& chain = store.history();
  std::size_t after_base = chain.size();
  while (after_base > 0 && chain[after_base - 1] != device.session_base) --after_base;
  // A store that no longer holds the base shows nothing in between.
  if (after_base == 0 || after_base == chain.size()) return;
  const SecureString base_handle = open_to_read(device, device.session_base);
  std::vector<SecureString> handles;
  for (std::size_t at = after_base; at < chain.size(); ++at) handles.push_back(open_to_read(device, chain[at]));
  std::erase_if(device.disk.answers, [&](const GivenAnswer& given) {
    if (!given.about_copy) return false;
    const Members at_base =
        split_members(given.record, read_record(library(), base_handle.view(), given.record).view());
    return std::any_of(handles.begin(), handles.end(), [&](const SecureString& handle) {
      const Members held = split_members(given.record, read_record(library(), handle.view(), given.record).view());
      return given.member.empty() ? held != at_base
                                  : member_value(held, given.member) != member_value(at_base, given.member);
    });
  });
  lock_aside(base_handle);
  for (const SecureString& handle : handles) lock_aside(handle);
}

ExchangeResult DocumentedHost::exchange(Device& device, const Store& store) {
  count_exchange();
  if (device.disk.written_over != 0) settle_open_write(device, store);
  drop_copy_answers_changed_since(device, store);
  const StoreFile& over = store.current();
  const JsonValue reviewed = review(device, over.text);
  checkpoint(device, CrashPoint::after_review);
  ExchangeResult result{std::string(text_member(reviewed, "relationship")), std::nullopt, {}};
  const std::string& relationship = result.relationship;
  if (flag_member(reviewed, "localDeviceRevoked")) {
    result.write = rejoin_after_revocation(device, over);
    result.action = "rejoined with the password, its own file merged in";
  } else if (relationship == "identical") {
    result.action = "took the store's file as its base";
    device.session_base = over.text.clone();
    device.journal.clear();
    store_pair(device, over.text.clone(), over.text);
  } else if (relationship == "local-ahead") {
    result.write = seal(device, over);
    result.action = "sealed its session to write";
    // The session holds the store's file and its own changes on top.
    if (over.text != device.session_base) prune_journal(device, over.text);
    device.session_base = over.text.clone();
  } else if ((relationship == "remote-ahead" ||
              // Nothing of the session's own is missing from the store's file.
              text_member(review(device, device.session_base), "relationship") == "identical") &&
             adopt(device, over.text)) {
    // Adopted. A store's file that does not grant the device is merged
    // instead: the file written then carries the device's grant.
    result.action = "adopted the store's file";
  } else {
    const JournaledRecords own = journaled_records(device, device.handle.view());
    Journal answered;
    // The store keeps its earlier files readable: those written since the
    // base show a member the other side's line changed and made again.
    const std::vector<SecureString>& chain = store.history();
    std::size_t after_base = chain.size() - 1;
    while (after_base > 0 && chain[after_base - 1] != device.session_base) --after_base;
    std::vector<const SecureString*> between;
    for (std::size_t at = after_base; after_base > 0 && at + 1 < chain.size(); ++at) between.push_back(&chain[at]);
    result.write = resolve_with(device, reviewed, over.text, device.session_base, false, false, &answered, between);
    result.action = "resolved with the store's file to write";
    checkpoint(device, CrashPoint::after_resolve);
    result.write->over_version = over.version;
    // The session now holds the store's file and its own changes on top.
    prune_journal(device, over.text, &own);
    // An answer that took the store's value is the user's change too, which
    // the store's file alone does not show: the journal keeps the value it
    // replaced, so that a merge before the store holds the answer keeps it.
    device.journal.add(answered);
    device.session_base = over.text.clone();
  }
  // The file to write belongs with the base its content was compared against.
  if (result.write) result.write->base = device.session_base.clone();
  return result;
}

bool DocumentedHost::deliver(Device& device, Store& store, PendingWrite write) {
  // Stored on the device before the store sees it: a restart then opens the
  // content the store may already hold, with the base that content belongs to.
  // With the version it is written over: after a restart, the store's chain
  // tells whether the store took it.
  store_pair(device, write.file.clone(), write.base, write.over_version);
  if (!store.write(write.over_version, write.file.clone(), write.merged, device.name)) return false;
  checkpoint(device, CrashPoint::after_store_accepted);
  // A revoked device's rescue is confirmed before it is written.
  if (!write.save_token.empty()) confirm(device, write.save_token.view());
  checkpoint(device, CrashPoint::after_confirm);
  device.session_base = write.file.clone();
  device.journal.clear();
  device.disk.joined = SecureString();
  store_pair(device, write.file.clone(), write.file);
  if (device.disk.enrollment.empty()) enroll(device);
  return true;
}

PendingWrite DocumentedHost::rejoin_after_revocation(Device& device, const StoreFile& over) {
  // What the session holds goes to the device's disk first, beside its base.
  save_locally(device);
  // The store's file opened with the password: a device of its own, which
  // joins. Sealed at once, with nothing of the session's own, the file is
  // the store's with the new device's grant, which the new enrolment opens.
  lock(device);
  open(device, over.text, true);
  device.session_base = over.text.clone();
  device.disk.joined = seal(device, over).file;
  // The own file merged in as a second side, read against the base stored with it.
  const SecureString own = device.disk.file.clone();
  const JournaledRecords at_store = journaled_records(device, device.handle.view());
  const JsonValue reviewed = review(device, own);
  const std::string_view relationship = text_member(reviewed, "relationship");
  PendingWrite write = relationship == "identical" || relationship == "local-ahead"
                           ? seal(device, over)
                           : resolve_with(device, reviewed, own, device.disk.base, false, true);
  checkpoint(device, CrashPoint::after_resolve);
  write.over_version = over.version;
  prune_journal(device, at_store);
  // The old enrolment opens no file from now on. Stored and confirmed before
  // it is written, the merged file lets the new device enrol at once: should
  // the store refuse the write, the next exchange reads the store's file
  // through the file the join sealed, without the password.
  store_pair(device, write.file.clone(), device.session_base);
  confirm(device, write.save_token.view());
  write.save_token = SecureString();
  enroll(device);
  return write;
}

bool DocumentedHost::merge_copy(Device& device, const SecureString& copy, const Store& store,
                                std::optional<PendingWrite>& write) {
  const std::optional<JsonValue> copy_review = exchange_and_review_copy(device, copy);
  if (!copy_review) return false;
  const JsonValue& reviewed = *copy_review;
  const std::string_view relationship = text_member(reviewed, "relationship");
  if (relationship == "identical" || relationship == "local-ahead") {
    // Nothing to merge: what a merge of it the host died in asked goes.
    std::erase_if(device.disk.answers, [](const GivenAnswer& given) { return given.about_copy; });
    return true;
  }
  // Never adopted, never a base, whatever the review answers.
  PendingWrite merged = resolve_with(device, reviewed, copy, device.session_base, true);
  checkpoint(device, CrashPoint::after_resolve);
  store_pair(device, merged.file.clone(), device.session_base, 0, KeptAnswers::none);
  confirm(device, merged.save_token.view());
  // The copy's values read as the session's own until the store holds them:
  // an exchange at once, before the user undoes one of them unseen.
  write = exchange(device, store).write;
  return true;
}

PendingWrite DocumentedHost::resolve_with(Device& device, const JsonValue& review, const SecureString& other,
                                          const SecureString& base, bool second_copy, bool journal_of_other,
                                          Journal* answered, const std::vector<const SecureString*>& between) {
  // The other file and the base, each in a session of its own to read from.
  const bool wrap_differs = flag_member(review, "credentialWrapConflict");
  const bool conflicts = !array_member(review, "recordConflicts").empty();
  const SecureString other_handle = conflicts ? open_to_read(device, other, !second_copy) : SecureString();
  const SecureString base_handle = conflicts || wrap_differs ? open_to_read(device, base) : SecureString();
  // The store's files in between, each opened when first read, and the
  // records read in them.
  std::vector<SecureString> between_handles(between.size());
  std::map<std::pair<std::size_t, std::string>, Members, std::less<>> read_between;
  const auto any_between = [&](std::string_view key, const std::function<bool(const Members&)>& differs) {
    for (std::size_t at = 0; at < between_handles.size(); ++at) {
      auto found = read_between.find(std::pair(at, std::string(key)));
      if (found == read_between.end()) {
        if (between_handles[at].empty()) between_handles[at] = open_to_read(device, *between[at]);
        found = read_between
                    .emplace(std::pair(at, std::string(key)),
                             split_members(key, read_record(library(), between_handles[at].view(), key).view()))
                    .first;
      }
      if (differs(found->second)) return true;
    }
    return false;
  };
  const HeldBetween held_between = [&](std::string_view key, std::string_view path, std::string_view value) {
    return any_between(key, [&](const Members& held) { return member_value(held, path) != value; });
  };
  const RecordHeldBetween record_held_between = [&](std::string_view key, const Members& members) {
    return any_between(key, [&](const Members& held) { return held != members; });
  };
  const auto lock_between = [&] {
    for (const SecureString& handle : between_handles) {
      if (!handle.empty()) lock_aside(handle);
    }
  };
  // The host may die while its user is being asked: the answer never
  // arrives. An answer that arrives is stored at once: should the host die
  // before it stores the merge, the merge after the restart takes it.
  const AskMember ask = [&](const MemberQuestion& question) {
    const auto same = [&](const SecureString& given, std::string_view asked) {
      return same_value(question.record, question.member, given.view(), asked);
    };
    for (const GivenAnswer& given : device.disk.answers) {
      if (given.record == question.record && given.member == question.member &&
          ((same(given.one, question.local) && same(given.other, question.remote)) ||
           (same(given.one, question.remote) && same(given.other, question.local)))) {
        return same(given.kept, question.local);
      }
    }
    checkpoint(device, CrashPoint::question_open);
    const bool keep_local = events().ask_member(question);
    device.disk.answers.push_back(GivenAnswer{
        std::string(question.record), std::string(question.member), SecureString(question.local),
        SecureString(question.remote), SecureString(keep_local ? question.local : question.remote), second_copy});
    return keep_local;
  };
  const AnsweredAway answered_away = [&](std::string_view key, std::string_view path, std::string_view value) {
    return std::any_of(device.disk.answers.begin(), device.disk.answers.end(), [&](const GivenAnswer& given) {
      const SecureString& dropped = given.kept == given.one ? given.other : given.one;
      return !given.about_copy && given.record == key && given.member == path && dropped.view() == value;
    });
  };
  ConflictAnswers answers;
  JsonValue resolution{JsonObject()};
  try {
    answers = ConflictAnswers::decide(
        library(),
        ThreeSessions{device.handle.view(), other_handle.view(), base_handle.view(),
                      between.empty() ? HeldBetween() : held_between,
                      between.empty() ? RecordHeldBetween() : record_held_between, answered_away},
        review, second_copy, device.name, ask, device.journal, journal_of_other);
    resolution.as_object()->set("recordChoices", answers.record_choices());
    if (answered != nullptr) answered->add(answers.answered());
    if (wrap_differs) {
      resolution.as_object()->set("credentialWrapChoice",
                                  JsonValue(wrap_choice(device, other, base, base_handle, second_copy)));
    }
  } catch (const Died&) {
    lock_aside(other_handle);
    lock_aside(base_handle);
    lock_between();
    throw;
  }
  lock_aside(other_handle);
  lock_aside(base_handle);
  lock_between();
  const JsonValue merged = resolve_file(device, other, std::move(resolution));
  PendingWrite write{secret_member(merged, "encryptedVault"), secret_member(merged, "saveToken"), 0, true,
                     SecureString()};
  // The members kept from the side not answered, written on top: the file
  // to store is sealed again.
  checkpoint(device, CrashPoint::before_writing_members);
  if (answers.write_members(library(), device.handle.view(), carried_counter())) {
    PendingWrite sealed = seal(device, StoreFile{});
    write.file = std::move(sealed.file);
    write.save_token = std::move(sealed.save_token);
  }
  return write;
}

// The credential wraps read three ways, like a record: a review against the
// base tells whether the session kept the base's wrap, and a review of the
// other file from a session on the base whether that file kept it.
std::string_view DocumentedHost::wrap_choice(Device& device, const SecureString& other, const SecureString& base,
                                             const SecureString& base_handle, bool second_copy) {
  if (!second_copy && !flag_member(review(device, base), "credentialWrapConflict")) return kRemote;
  const JsonValue other_against_base = library().call(
      "sync.review", Payload().text("sessionHandle", base_handle.view()).text("encryptedRemote", other.view()));
  if (!flag_member(other_against_base, "credentialWrapConflict")) return kLocal;
  checkpoint(device, CrashPoint::question_open);
  return events().ask_wrap(WrapQuestion{device, other, second_copy}) ? kLocal : kRemote;
}

}  // namespace tolvane::sync_simulation
