#pragma once
// Whether a recorded process is still the process it was: its pid read
// again and compared with the recorded birth identity.
//
// For a process-group kind the answer settles on a second question: a group
// is Same while any live member of its tree remains (its session, or a
// process carrying the record's id as its tree mark), even after its leader
// has gone; a tree whose end terminate_process_job proved stays ended
// (ended_trees.hpp). Nothing is ever concluded Absent from a failed read.
// Blocking (reads /proc); callable from any thread.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "agents/process/ownership_record.hpp"

namespace qz::agents {

enum class ProcessIdentityState : std::uint8_t { kSame, kReplaced, kAbsent, kUnknown };
[[nodiscard]] std::string_view debug_name(ProcessIdentityState state);

// The record's child, taking its kind into account.
[[nodiscard]] ProcessIdentityState classify_owned_process(const PersistedProcessRecord& record);

// One identity alone (owners, workspace checks): never a second question.
[[nodiscard]] ProcessIdentityState check_process_identity(const OsProcessIdentity& identity);

enum class AbsenceWaitResult : std::uint8_t { kRunning, kGone, kUnknown };

struct AbsenceWaitTimings {
  int polls = 50;
  std::chrono::milliseconds interval{10};
};

// Classifies up to polls+1 times; kGone at the first Replaced or Absent.
[[nodiscard]] AbsenceWaitResult await_owned_process_absence(const PersistedProcessRecord& record,
                                                            AbsenceWaitTimings timings = {});

}  // namespace qz::agents
