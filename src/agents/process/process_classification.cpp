/*
 * Decides whether a recorded process, or the tree it led, is still there, by comparing the birth
 * identity read now with the recorded one. check_process_identity judges a single pid;
 * classify_owned_process starts from that answer and, for process-group kinds, asks about the tree
 * when the leader is absent or unreadable. await_owned_process_absence repeats the classification
 * until the process is gone or the polls run out.
 */
#include "agents/process/process_classification.hpp"

#include <thread>

#include "agents/process/ended_trees.hpp"
#include "platform/process/process_identity.hpp"

namespace qz::agents {

using process::ProcessPresence;

namespace {

// Whether any member of the record's tree is left; a tree whose end was
// proven is not listed again.
ProcessPresence tree_presence(const PersistedProcessRecord& record) {
  if (tree_proven_ended(static_cast<pid_t>(record.child.pid), record.record_id)) return ProcessPresence::kAbsent;
  return process::query_session_presence(record.child.pid, record.record_id);
}

}  // namespace

std::string_view debug_name(ProcessIdentityState state) {
  switch (state) {
    case ProcessIdentityState::kSame:
      return "Same";
    case ProcessIdentityState::kReplaced:
      return "Replaced";
    case ProcessIdentityState::kAbsent:
      return "Absent";
    case ProcessIdentityState::kUnknown:
      return "Unknown";
  }
  return "";
}

ProcessIdentityState check_process_identity(const OsProcessIdentity& identity) {
  if (auto current = process::read_birth_identity(identity.pid)) {
    return *current == identity.birth_identity ? ProcessIdentityState::kSame : ProcessIdentityState::kReplaced;
  }
  // An unreadable identity alone does not prove that the pid is free, so only a presence answer of
  // kAbsent counts as gone.
  return process::query_process_presence(identity.pid) == ProcessPresence::kAbsent ? ProcessIdentityState::kAbsent
                                                                                    : ProcessIdentityState::kUnknown;
}

ProcessIdentityState classify_owned_process(const PersistedProcessRecord& record) {
  const ProcessIdentityState first = check_process_identity(record.child);
  if (!is_process_group_kind(record.kind)) return first;
  const std::uint32_t pid = record.child.pid;
  switch (first) {
    case ProcessIdentityState::kSame:
      // A group leader is read a second time: one that vanished since the first check gives
      // kUnknown, not kAbsent, because its tree has not been asked about.
      return process::read_birth_identity(pid) ? ProcessIdentityState::kSame : ProcessIdentityState::kUnknown;
    case ProcessIdentityState::kReplaced:
      return ProcessIdentityState::kReplaced;
    case ProcessIdentityState::kAbsent:
      // The leader has gone; its session may live on.
      switch (tree_presence(record)) {
        case ProcessPresence::kPresent:
          // A surviving member keeps the group kSame, so its record is not dropped while something
          // the leader started still runs.
          return ProcessIdentityState::kSame;
        case ProcessPresence::kAbsent:
          return ProcessIdentityState::kAbsent;
        case ProcessPresence::kUnknown:
          return ProcessIdentityState::kUnknown;
      }
      break;
    case ProcessIdentityState::kUnknown:
      // With the leader's identity in doubt, a tree that is present confirms nothing; only its
      // absence settles the case.
      return tree_presence(record) == ProcessPresence::kAbsent ? ProcessIdentityState::kAbsent
                                                              : ProcessIdentityState::kUnknown;
  }
  return ProcessIdentityState::kUnknown;
}

AbsenceWaitResult await_owned_process_absence(const PersistedProcessRecord& record, AbsenceWaitTimings timings) {
  // The defaults give 50 checks with a 10 ms sleep after each, about 500 ms of sleeping, then one
  // last check below; with polls at 0 only that last check runs.
  for (int poll = 0; poll < timings.polls; ++poll) {
    const auto state = classify_owned_process(record);
    if (state == ProcessIdentityState::kReplaced || state == ProcessIdentityState::kAbsent) return AbsenceWaitResult::kGone;
    std::this_thread::sleep_for(timings.interval);
  }
  switch (classify_owned_process(record)) {
    case ProcessIdentityState::kSame:
      return AbsenceWaitResult::kRunning;
    case ProcessIdentityState::kReplaced:
    case ProcessIdentityState::kAbsent:
      return AbsenceWaitResult::kGone;
    case ProcessIdentityState::kUnknown:
      break;
  }
  return AbsenceWaitResult::kUnknown;
}

}  // namespace qz::agents
