// Several devices sync one vault through a shared store, each running a host
// recipe, under seeded random users; after a quiet phase every device must
// hold, for every record, the last change any device made.
//
//   tolvane_sync_simulation [--seeds N] [--first N] [--steps N] [--recipe documented|unpaired|previous]
//                           [--users later|mixed] [--trace SEED]
//
// The seeded runs are seeds first .. first + N - 1 (first 0 by default).
// A run repeats exactly: the library's random bytes (record ids, handles,
// salts, nonces) and its clock come from the run (simulated_requests.hpp),
// so the same command prints the same lines every time.
// "--trace SEED" runs that seed alone, without the fixed cases, and prints
// its events as they happen, one line each, numbered and naming the device:
// the user's changes (operation, record, members from -> to), exchanges
// (the store's version, the review's relationship, what the host did),
// writes to the store (accepted or refused), questions (record, member,
// why asked, the three values, the side kept), crashes and restarts, second
// copies turning up and merged, revocations, password changes, and the
// quiet phase; then the run's own lines and the last line, as without it.
// "--users mixed" gives each device of a seeded run a user of its own kind:
// one who keeps the later change (every user otherwise), one who keeps the
// earlier one, or one who answers at random.
// "documented" is the recipe docs/operations.md gives hosts; "unpaired" and
// "previous" the ones it gave before, which lose edits in their fixed cases.
// Every lost edit is printed on a line starting "lost:" that names the run
// (its seed or its fixed case), the record, the member and the change; a
// question about a member only one side changed on a line starting
// "over-asked:"; a question a device asks after it restarted from a crash,
// about a record and member whose same two values a user of the household
// answered before, on a line starting "asked-again:". The last line counts
// what the runs did, the questions asked again after a crash among them.
// Exit status 0 when nothing was lost, over-asked or asked again and every
// run settled in time, 1 otherwise, 2 for a wrong command line.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_cases.hpp"
#include "simulated_requests.hpp"
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

struct Options {
  std::uint64_t seeds = 200;
  std::uint64_t first = 0;
  int steps = 120;
  Recipe recipe = Recipe::documented;
  bool trace = false;  // the one seed `first`, traced
  bool mixed_users = false;
};

bool parse_count(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_options(int argc, char** argv, Options& options) {
  std::uint64_t traced = 0;
  for (int at = 1; at < argc; at += 2) {
    if (at + 1 >= argc) return false;
    const std::string_view name = argv[at];
    const std::string_view value = argv[at + 1];
    std::uint64_t count = 0;
    if (name == "--seeds" && parse_count(value, count)) {
      options.seeds = count;
    } else if (name == "--first" && parse_count(value, count)) {
      options.first = count;
    } else if (name == "--steps" && parse_count(value, count) && count <= 100'000) {
      options.steps = static_cast<int>(count);
    } else if (name == "--recipe" && value == "documented") {
      options.recipe = Recipe::documented;
    } else if (name == "--recipe" && value == "unpaired") {
      options.recipe = Recipe::unpaired;
    } else if (name == "--recipe" && value == "previous") {
      options.recipe = Recipe::previous;
    } else if (name == "--users" && (value == "later" || value == "mixed")) {
      options.mixed_users = value == "mixed";
    } else if (name == "--trace" && parse_count(value, count)) {
      options.trace = true;
      traced = count;
    } else {
      return false;
    }
  }
  if (options.trace) {
    options.first = traced;
    options.seeds = 1;
  }
  return true;
}

// The starting vault of a seeded run: items of three types, two folders, a tag.
void random_start(Library& library, std::string_view handle) {
  const auto session = [&] { return Payload().text("sessionHandle", handle); };
  const JsonValue work = library.call("folder.create", session().text("name", "Work"));
  library.call("folder.create", session().text("name", "Home"));
  for (int index = 0; index < 4; ++index) {
    JsonValue item{JsonObject()};
    JsonObject& object = *item.as_object();
    object.set("name", JsonValue(std::string_view("Item " + std::to_string(index))));
    object.set("type", JsonValue(index == 1 ? "secure-note" : "login"));
    object.set("password", JsonValue(std::string_view("password " + std::to_string(index))));
    if (index == 2) object.set("folderId", member(member(work, "folder"), "id").clone());
    if (index == 3) {
      JsonArray tags;
      tags.emplace_back("tag-0");
      object.set("tags", JsonValue(std::move(tags)));
    }
    library.call("item.create", session().value("item", std::move(item)));
  }
}

struct Sum {
  Tally tally;
  std::uint64_t runs_with_crash = 0;
};

void add(Sum& sum, const Tally& run) {
  Tally& total = sum.tally;
  total.changes += run.changes;
  total.exchanges += run.exchanges;
  total.crashes += run.crashes;
  total.revocations += run.revocations;
  total.password_changes += run.password_changes;
  total.folder_loops += run.folder_loops;
  total.escaped_reverts += run.escaped_reverts;
  total.key_derivations += run.key_derivations;
  total.questions += run.questions;
  total.one_sided += run.one_sided;
  total.copy_questions += run.copy_questions;
  total.unwritable_questions += run.unwritable_questions;
  total.cannot_tell += run.cannot_tell;
  total.attachments_carried += run.attachments_carried;
  total.copy_reviews += run.copy_reviews;
  total.copies_remote_ahead += run.copies_remote_ahead;
  total.restarts_behind += run.restarts_behind;
  total.offline_spells += run.offline_spells;
  total.asked_again += run.asked_again;
  total.most_rounds = std::max(total.most_rounds, run.most_rounds);
  if (run.crashes != 0) ++sum.runs_with_crash;
}

int run(const Options& options) {
  SimulatedRequests requests;
  Library library;
  const Setup setup = make_setup(library, 4, requests.random());
  Sum sum;
  std::uint64_t failed = 0;
  const auto play = [&](const std::string& label, int devices, std::uint64_t seed, const World::Start& start,
                        const auto& act) {
    std::vector<std::string> lines;
    requests.start_run(label);
    try {
      World world(library, options.recipe, setup, label, devices, seed, start);
      if (options.trace) world.trace_to(std::cout);
      act(world);
      lines = world.settle_and_check();
      add(sum, world.tally());
    } catch (const Fault& fault) {
      lines.push_back(label + ": fault: " + fault.what());
    }
    for (const std::string& line : lines) std::cout << line << '\n';
    if (!lines.empty()) ++failed;
  };
  std::size_t fixed_run = 0;
  for (const auto* cases :
       {&fixed_cases(), &member_fixed_cases(), &mistake_fixed_cases(), &seed_fixed_cases(), &write_fixed_cases(),
        &answer_fixed_cases(), &user_fixed_cases(), &schedule_fixed_cases(), &alike_fixed_cases(),
        &tag_metadata_fixed_cases(), &folder_fixed_cases(), &truth_fixed_cases(), &misc_fixed_cases(),
        &folder_move_fixed_cases(), &tag_fixed_cases(), &folder_kept_fixed_cases(), &rule_fixed_cases(),
        &tag_rename_fixed_cases(), &tag_carry_fixed_cases(),
        // merges and renames of tags met on several devices
        &tag_across_fixed_cases(),
        // an item put back into a folder kept against its deletion, changed again
        &folder_put_back_fixed_cases(),
        // values a restore makes again
        &restore_fixed_cases(),
        // a tag given an icon on a device whose base lists it nowhere
        &tag_unbased_fixed_cases(),
        // a tag kept under both names of a rename by a second copy's merge
        &tag_both_fixed_cases()}) {
    for (const FixedCase& fixed : *cases) {
      if (options.trace) break;
      play(fixed.name, fixed.devices, 1, fixed.start, [&](World& world) { fixed.play(world); });
      ++fixed_run;
    }
  }
  for (std::uint64_t seed = options.first; seed < options.first + options.seeds; ++seed) {
    play("seed " + std::to_string(seed), 3 + static_cast<int>(seed % 2), seed, random_start, [&](World& world) {
      if (options.mixed_users) world.mix_users();
      world.run_random(options.steps);
    });
  }
  if (failed != 0) std::cout << failed << " runs lost an edit, over-asked or did not settle\n";
  const Tally& total = sum.tally;
  std::cout << fixed_run << " fixed cases, " << options.seeds << " seeds, " << total.changes << " changes, "
            << total.exchanges << " exchanges, " << total.crashes << " crashes (in " << sum.runs_with_crash << " runs, "
            << total.restarts_behind << " restarts after others wrote), " << total.offline_spells << " spells offline, "
            << total.revocations << " revocations, " << total.password_changes << " password changes, "
            << total.folder_loops << " folder loops, " << total.key_derivations << " key derivations, "
            << total.questions << " questions asked (" << total.one_sided << " about a member only one side changed, "
            << total.unwritable_questions << " more about members no operation writes, " << total.cannot_tell
            << " more where a value cannot tell), " << total.copy_questions << " about " << total.copy_reviews
            << " second copies (" << total.copies_remote_ahead << " reviewed remote-ahead), " << total.asked_again
            << " asked again after a crash, settled within " << total.most_rounds << " rounds, "
            << total.attachments_carried << " attachments carried across, " << total.escaped_reverts
            << " reverts of a value that escaped through a second copy, unseen\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tolvane::sync_simulation

int main(int argc, char** argv) {
  tolvane::sync_simulation::Options options;
  if (!tolvane::sync_simulation::parse_options(argc, argv, options)) {
    std::cerr << "usage: tolvane_sync_simulation [--seeds N] [--first N] [--steps N] [--recipe "
                 "documented|unpaired|previous] [--users later|mixed] [--trace SEED]\n";
    return 2;
  }
  try {
    return tolvane::sync_simulation::run(options);
  } catch (const tolvane::sync_simulation::Fault& fault) {
    std::cerr << "fault: " << fault.what() << '\n';
    return 1;
  }
}
