// Several devices sync one vault through a shared store, each running a host
// recipe, under seeded random users; after a quiet phase every device must
// hold, for every record, the last change any device made.
//
//   tolvane_sync_simulation [--seeds N] [--steps N] [--recipe documented|previous]
//
// "documented" is the recipe docs/operations.md gives hosts; "previous" the
// advice it gave before, which loses edits in both fixed cases. Every lost
// edit is printed on a line starting "lost:" that names the run (its seed or
// its fixed case), the record and the change; the last line counts the
// seeds, changes, exchanges and questions. Exit status 0 when nothing was
// lost and every run settled in time, 1 otherwise, 2 for a wrong command line.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_cases.hpp"
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

struct Options {
  std::uint64_t seeds = 200;
  int steps = 120;
  Recipe recipe = Recipe::documented;
};

bool parse_count(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int at = 1; at < argc; at += 2) {
    if (at + 1 >= argc) return false;
    const std::string_view name = argv[at];
    const std::string_view value = argv[at + 1];
    std::uint64_t count = 0;
    if (name == "--seeds" && parse_count(value, count)) {
      options.seeds = count;
    } else if (name == "--steps" && parse_count(value, count) && count <= 100'000) {
      options.steps = static_cast<int>(count);
    } else if (name == "--recipe" && (value == "documented" || value == "previous")) {
      options.recipe = value == "documented" ? Recipe::documented : Recipe::previous;
    } else {
      return false;
    }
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

void add(Tally& sum, const Tally& run) {
  sum.changes += run.changes;
  sum.exchanges += run.exchanges;
  sum.questions += run.questions;
  sum.one_sided += run.one_sided;
  sum.copy_questions += run.copy_questions;
  sum.copy_one_sided += run.copy_one_sided;
  sum.most_rounds = std::max(sum.most_rounds, run.most_rounds);
}

int run(const Options& options) {
  Library library;
  Host setup_host(library, Recipe::documented, [](const Question&) -> bool { throw Fault("no question in setup"); });
  const Setup setup = make_setup(setup_host, 4);
  Tally sum;
  std::uint64_t failed = 0;
  const auto play = [&](const std::string& label, int devices, std::uint64_t seed, const World::Start& start,
                        const auto& act) {
    std::vector<std::string> lines;
    try {
      World world(library, options.recipe, setup, label, devices, seed, start);
      act(world);
      lines = world.settle_and_check();
      add(sum, world.tally());
    } catch (const Fault& fault) {
      lines.push_back(label + ": fault: " + fault.what());
    }
    for (const std::string& line : lines) std::cout << line << '\n';
    if (!lines.empty()) ++failed;
  };
  for (const FixedCase& fixed : fixed_cases()) {
    play(fixed.name, fixed.devices, 1, fixed.start, [&](World& world) { fixed.play(world); });
  }
  for (std::uint64_t seed = 0; seed < options.seeds; ++seed) {
    play("seed " + std::to_string(seed), 3 + static_cast<int>(seed % 2), seed, random_start,
         [&](World& world) { world.run_random(options.steps); });
  }
  if (failed != 0) std::cout << failed << " runs lost an edit or did not settle\n";
  std::cout << fixed_cases().size() << " fixed cases, " << options.seeds << " seeds, " << sum.changes << " changes, "
            << sum.exchanges << " exchanges, " << sum.one_sided
            << " questions about records only one device changed (of " << sum.questions << " asked), "
            << sum.copy_one_sided << " more about second copies (of " << sum.copy_questions
            << " asked), settled within " << sum.most_rounds << " rounds\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tolvane::sync_simulation

int main(int argc, char** argv) {
  tolvane::sync_simulation::Options options;
  if (!tolvane::sync_simulation::parse_options(argc, argv, options)) {
    std::cerr << "usage: tolvane_sync_simulation [--seeds N] [--steps N] [--recipe documented|previous]\n";
    return 2;
  }
  try {
    return tolvane::sync_simulation::run(options);
  } catch (const tolvane::sync_simulation::Fault& fault) {
    std::cerr << "fault: " << fault.what() << '\n';
    return 1;
  }
}
