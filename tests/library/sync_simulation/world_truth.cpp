// The simulation's truth held against what the devices hold: every record a
// device reads must be a state some change made, every question the host
// asks is judged, and after the quiet phase every device must hold every
// record's last change.
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

// Lines of lost edits printed for one run at the most.
constexpr std::size_t kLostLinesShown = 6;

}  // namespace

void World::refresh(std::size_t index) {
  Device& device = devices_.at(index);
  seen_.at(index) = read_records(library_, device.handle.view());
  for (const auto& [key, text] : seen_.at(index)) {
    if (truth_.change_of(key, text.view()) == nullptr) {
      throw Fault(label_ + ": device " + device.name + " holds a state of " + key + " that no change made");
    }
  }
}

bool World::ask(const Question& question) {
  const Change* local = truth_.change_of(question.record, question.local);
  const Change* remote = truth_.change_of(question.record, question.remote);
  if (local == nullptr || remote == nullptr) {
    throw Fault(label_ + ": a question about " + std::string(question.record) + " shows a state no change made");
  }
  // Only one device changed the record since the two sides last agreed when
  // both sides' changes are that device's, or one side still holds the
  // device's base.
  bool one_sided = local->device == remote->device;
  if (const auto base = file_records_.find(file_digest(question.device.base)); base != file_records_.end()) {
    const Change* at_base = truth_.change_of(question.record, record_text(base->second, question.record));
    one_sided = one_sided || (at_base != nullptr && (at_base == local || at_base == remote));
  }
  ++(question.about_copy ? tally_.copy_questions : tally_.questions);
  if (one_sided) ++(question.about_copy ? tally_.copy_one_sided : tally_.one_sided);
  // The simulated user keeps the later of the two changes.
  return local->number > remote->number;
}

void World::check_truth(std::vector<std::string>& lines) const {
  std::size_t lost = 0;
  for (const auto& [key, last] : truth_.last()) {
    for (std::size_t index = 0; index < devices_.size(); ++index) {
      const std::string_view held = record_text(seen_[index], key);
      if (held == last.text.view()) continue;
      if (++lost > kLostLinesShown) continue;
      const Change* instead = truth_.change_of(key, held);
      lines.push_back(
          "lost: " + label_ + ": record " + key + ": change #" + std::to_string(last.change.number) + " (" +
          last.change.operation + " on " + last.change.device + ") is not on device " + devices_[index].name +
          ", which holds change #" +
          (instead ? std::to_string(instead->number) + " (" + instead->operation + " on " + instead->device + ")"
                   : std::string("none")));
    }
  }
  if (lost > kLostLinesShown) {
    lines.push_back("lost: " + label_ + ": " + std::to_string(lost - kLostLinesShown) +
                    " more records not as last changed");
  }
}

}  // namespace tolvane::sync_simulation
