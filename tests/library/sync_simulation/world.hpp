#pragma once
// Several devices that share one store, each running a host recipe; what
// their users do, second copies of the file they come across, a quiet phase
// in which every device syncs until the recipe says it has settled, and the
// check of every device against the simulation's own truth.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "conflict_answers.hpp"
#include "host.hpp"
#include "records.hpp"
#include "support/random_source.hpp"
#include "truth.hpp"

namespace tolvane::sync_simulation {

// After the last change, every device settles within this many rounds in
// which each device exchanges once: the round that delivers, the round that
// adopts, and the round in which every review answers identical. A revoked
// device that learns of its revocation in a later round delivers its rescue
// there, and the rounds count from that one.
inline constexpr int kSettlingRounds = 3;

// A vault every device can open by device unlock: its file and one
// enrolment per device.
struct Setup {
  SecureString file;
  std::vector<SecureString> enrollments;
};
Setup make_setup(Library& library, int devices, RandomSource& random);

// The password a simulated user changes the vault's to.
inline constexpr std::string_view kChangedPassword = "correct horse battery staple, changed";

// "after a review" and the like, for the trace.
std::string crash_point_name(CrashPoint at);

// A key for a file's text, under which the simulation keeps what it read in it.
std::size_t file_digest(const SecureString& file);

// The user imports a KeePass file with attachments, whose items carry tags
// the vault does not know: the import seals its items and registers none.
void import_keepass(Library& library, std::string_view handle);

// How the simulated user answers a question: keeping the side that holds the
// later change, the side that holds the earlier one, or either side at random.
enum class UserKind : std::uint8_t { later, earlier, random };

struct Tally {
  std::uint64_t changes = 0;
  std::uint64_t exchanges = 0;
  std::uint64_t crashes = 0;
  std::uint64_t revocations = 0;
  std::uint64_t password_changes = 0;
  std::uint64_t folder_loops = 0;          // loops of folders the merge broke
  std::uint64_t escaped_reverts = 0;       // reverts of a value that escaped through a second copy, unseen
  std::uint64_t key_derivations = 0;       // password openings and changes
  std::uint64_t questions = 0;             // asked in exchanges with the store
  std::uint64_t one_sided = 0;             // about a member only one side changed
  std::uint64_t copy_questions = 0;        // about second copies
  std::uint64_t unwritable_questions = 0;  // both sides changed members no operation writes
  std::uint64_t cannot_tell = 0;           // the other side held a value of the journal's
  std::uint64_t attachments_carried = 0;   // added to a merge from the side not answered
  std::uint64_t copy_reviews = 0;
  std::uint64_t copies_remote_ahead = 0;  // second copies that reviewed remote-ahead
  std::uint64_t restarts_behind = 0;      // restarts after the store moved on while the device was down
  std::uint64_t offline_spells = 0;       // a device editing for a while without reaching the store
  std::uint64_t asked_again = 0;          // after a restart, about what a user had answered
  int most_rounds = 0;
};

class World {
 public:
  // The starting vault: what a session on the setup's file adds to it.
  using Start = std::function<void(Library&, std::string_view handle)>;

  World(Library& library, Recipe recipe, const Setup& setup, std::string label, int devices, std::uint64_t seed,
        const Start& start);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Library& library() noexcept { return library_; }
  // How every device's user answers from now on (a user who keeps the later
  // change by default).
  void set_user(UserKind user) { users_.assign(users_.size(), user); }
  // How device `index`'s user answers from now on.
  void set_user(std::size_t index, UserKind user) { users_.at(index) = user; }
  // A write the store refuses is never kept as a second copy.
  void keep_no_refused_writes() { refused_writes_kept_ = false; }
  // A host that dies stays down, as in a seeded run, while other devices go
  // on; in a scripted run the quiet phase restarts it.
  void keep_dead_hosts_down() { stay_down_ = true; }
  Device& device(std::size_t index) { return devices_.at(index); }
  // A change the user of a device makes in its session; false when it changed nothing.
  bool change(std::size_t index, std::string_view operation, const std::function<void(std::string_view)>& act);
  // One random change of the kinds a user makes (device `index`'s user).
  void random_change(std::size_t index);
  void sync(std::size_t index);
  // One exchange, its write left pending.
  void exchange(std::size_t index);
  void deliver_pending(std::size_t index);
  void save_locally(std::size_t index);
  // `deliver`: the merged file goes to the store at once; otherwise it waits
  // for the device's next turn, and other devices may write first.
  void merge_copy(std::size_t index, const SecureString& copy, bool deliver = true);
  // Device `index` merges every second copy it finds beside the store's file.
  void merge_copies_found(std::size_t index);
  // The host of device `index` dies at `at` the next time it gets there with
  // all its user's changes stored; `while_down` runs before it restarts.
  void arm_crash(std::size_t index, CrashPoint at, std::function<void()> while_down = {});
  // Device `by`'s user revokes device `index`; false when `by`'s file does
  // not grant it.
  bool revoke(std::size_t by, std::size_t index);
  void change_password(std::size_t index);
  // The device forgets its enrolment and opens its file with the password,
  // as a new device joining does.
  void join_by_password(std::size_t index);
  // The seeded run's users are of every kind, one kind a device.
  void mix_users() { mixed_users_ = true; }
  // A seeded run of users, syncs and second copies.
  void run_random(int steps);
  // The quiet phase, then the check: the lost edits found, one line each.
  std::vector<std::string> settle_and_check();
  // From now on, one line on `out` for each event of the run (see main.cpp).
  void trace_to(std::ostream& out) { trace_ = &out; }

  // The device's disk is lost; it starts again from the store's file.
  void lose_disk(std::size_t index);
  const SecureString& store_file() const { return store_->current().text; }

  std::string item_named(std::size_t index, std::string_view name) const;
  std::string folder_named(std::size_t index, std::string_view name) const;
  const Records& seen(std::size_t index) const { return seen_.at(index); }
  Tally tally() const;

 private:
  bool ask(const Question& question);
  bool ask_member(const MemberQuestion& question);
  bool ask_wrap(const WrapQuestion& question);
  // Device `index`'s user's answer between the side holding change `local`
  // and the one holding change `remote`: true keeps the local side.
  bool keeps_local(std::size_t index, std::uint64_t local, std::uint64_t remote);
  // Notes a user's answer about member `member` of `key` (`asked`: the
  // member the question named, "" the record), shown `local` and `remote`;
  // a question the household answered already, asked by a device after it
  // restarted, is a line of its own. `about_copy`: the question is about a
  // second copy the device merges.
  void note_answer(std::string_view device, const std::string& key, std::string_view asked,
                   const truth_view::Members& local, const truth_view::Members& remote, bool about_copy);
  bool dies(const Device& device, CrashPoint at);
  void restart(std::size_t index);
  // Merges the second copies device `index` died merging, which it kept.
  void merge_held_copies(std::size_t index);
  // The host of device `index` died: it stays down for a while in a seeded
  // run, and restarts at once otherwise.
  void died(std::size_t index);
  bool down(std::size_t index) const { return down_for_.at(index) > 0; }
  // The steps of a seeded run: a device that stays down or offline, a
  // second copy from a device ahead of the one that merges it, crossed
  // folder moves.
  void step_downtime();
  void go_offline(std::size_t index);
  void hand_over_copy(std::size_t index);
  void cross_folder_moves(std::size_t index);
  // Runs a host's step; a host that dies there is restarted. False when it died.
  bool survive(std::size_t index, const std::function<void()>& step);
  // Records a user's answer in the truth: at once, or, during a host's
  // step, once the step is over. A host that dies before its device stored
  // the merge, or the store took it, and that stored no answers apart,
  // takes the answer with it: its user is asked again.
  void answer(std::size_t index, std::function<void()> record);
  void check_passwords(std::vector<std::string>& lines);
  // Notes what the device now holds; `after_merge`: it has just compared
  // the store's file (or a copy) with its session; `copy`: the digest of
  // the second copy it has just merged, or 0.
  void refresh(std::size_t index, bool after_merge, std::size_t copy = 0);
  // Every record of every device against its last change; a line for each lost edit.
  void check_truth(std::vector<std::string>& lines) const;
  // `writer`: the device that wrote it (empty for the starting vault).
  void remember_file(const SecureString& file, const Records& records, std::string_view writer = {});
  std::size_t index_named(std::string_view name) const;
  void open(std::size_t index);
  void lose_device(std::size_t index);
  std::size_t index_of(const Device& device) const;
  std::size_t pick(std::size_t count);
  // A line of the trace about device `index` (world_trace.cpp); call only when tracing.
  void trace(std::size_t index, std::string_view what);
  void trace_change(std::size_t index, std::string_view operation, const std::vector<std::string>& keys,
                    const Records& before, const Records& after);
  void trace_question(const MemberQuestion& question, bool keep_local);
  void trace_exchange(std::size_t index, const ExchangeResult& result);

  Library& library_;
  Recipe recipe_;
  std::string label_;
  std::unique_ptr<Host> host_;
  std::mt19937_64 random_;
  std::vector<Device> devices_;
  // Per device: the user changed something not yet stored on the device.
  std::vector<bool> unsaved_;
  std::vector<std::optional<CrashPoint>> crash_at_;
  std::vector<UserKind> users_;  // each device's
  bool mixed_users_ = false;
  // The answers given in the host steps under way, and how deep they nest.
  struct Answer {
    std::function<void()> record;
    std::size_t disk = 0;       // the device's own file when it was given
    std::uint64_t version = 0;  // the store's version then
  };
  std::vector<Answer> answers_;
  int steps_under_way_ = 0;
  bool refused_writes_kept_ = true;
  // Set in a seeded run: a host that dies stays down for a while.
  bool stay_down_ = false;
  // Per device: steps it stays down after dying, or offline (it saves on its
  // own disk, and neither reads nor writes the store).
  std::vector<int> down_for_;
  std::vector<int> offline_for_;
  // Per device down: the store's version when it died.
  std::map<std::size_t, std::uint64_t> store_version_at_death_;
  // Per device, what other devices do while its host is down.
  std::vector<std::function<void()>> while_down_;
  std::string password_changed_on_;
  // Lines for questions the recipe should not have asked.
  std::vector<std::string> over_asked_;
  // Every question a user answered: the record, the member asked about and
  // a digest of each of the two sides shown (the lesser first), with the
  // device whose user answered it first and how many answers came before.
  struct FirstAnswer {
    std::string device;
    std::uint64_t after = 0;
    bool about_copy = false;
    // Per device whose user answered it, the truth's next change number at
    // its latest answer.
    std::map<std::string, std::uint64_t, std::less<>> answered_at;
  };
  std::map<std::tuple<std::string, std::string, std::size_t, std::size_t>, FirstAnswer> answered_;
  std::uint64_t answers_given_ = 0;
  // Per device, the files of its the store took (a digest of each), with how
  // many answers had been given when it took them.
  std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> accepted_;
  // Per device, the values of its own side its user's answers dropped, each
  // as its record, member and a digest of the value: values its user
  // replaced, which its journal holds.
  std::vector<std::set<std::tuple<std::string, std::string, std::size_t>>> answered_away_;
  // Per device, while it syncs after a restart from a crash.
  std::vector<int> restarted_;
  std::vector<Records> seen_;
  std::vector<std::optional<PendingWrite>> pending_;
  std::vector<SecureString> copies_;
  // Per device, the second copies it took to merge and died merging: no
  // other device finds them, and it merges them once it is back. With each,
  // how many answers had been given when the merge it died in began.
  struct HeldCopy {
    SecureString copy;
    std::uint64_t answers_before = 0;
  };
  std::vector<std::vector<HeldCopy>> held_copies_;
  // Per device down: the second copy (its digest) whose merge the host
  // stored before it died; the restart meets that merge on the disk.
  std::vector<std::optional<std::size_t>> copy_merged_before_death_;
  // Per device, while it merges again a copy it died merging: the answers
  // given since that merge began are its own user's to keep, never to ask again.
  std::vector<std::optional<std::uint64_t>> merging_again_since_;
  // The device's own file when its host last died.
  std::size_t disk_at_death_ = 0;
  // The digest of the second copy being merged, while it is.
  std::optional<std::size_t> copy_merged_;
  std::optional<Store> store_;
  Truth truth_;
  // The records of every file a device stored or read, by a digest of its text.
  std::map<std::size_t, Records> file_records_;
  // The world's own record of each device's base, never the host's: the
  // store's file (its digest) the device's content last agreed with, as the
  // world saw its exchanges and writes end; and that base as it stood when
  // the device last stored its own file, which a restart finds.
  std::vector<std::size_t> base_;
  std::vector<std::size_t> disk_base_;
  // Per device, the truth's next change number when its content last was
  // the store's file: changes from then on are its user's since.
  std::vector<std::uint64_t> agreed_since_;
  // The device merging a second copy, while the host merges it.
  std::optional<std::size_t> merging_copy_;
  // A tag's metadata value a user's answer kept where the side held it under
  // another name of the tag, with the device and the name asked about: the
  // answer's own, should the device hold it there after the merge.
  struct KeptUnderAnotherName {
    std::size_t index = 0;
    std::string key;
    std::string path;
    SecureString value;
  };
  std::vector<KeptUnderAnotherName> kept_under_another_name_;
  Tally tally_;
  // The device's own file when the host began to merge a second copy, or
  // when the exchange it makes first ended.
  std::size_t file_before_copy_ = 0;
  // The host's exchanges once it had synced before merging a copy.
  std::uint64_t exchanges_after_copy_sync_ = 0;
  std::ostream* trace_ = nullptr;
  std::uint64_t traced_ = 0;
};

}  // namespace tolvane::sync_simulation
