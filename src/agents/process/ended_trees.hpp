#pragma once
// The owned trees whose end has been proven in this run, by their mark (an
// ownership record's id, fresh for every start) and leader.
//
// A tree gains members only through its members: a fork keeps the session
// and the environment that carries the mark. Once a listing after the kill
// found none of them, none can appear again, so later checks of the same
// record (the shutdown's permit, its release, the session's absence proof)
// take the proven end instead of reading every process of the machine again.
// The table is a blocking leaf (one look-up or insertion, nothing called
// while it is held) and keeps the most recent ends only.

#include <sys/types.h>

#include <string_view>

namespace qz::agents {

void remember_tree_ended(pid_t leader, std::string_view mark);

// Whether terminate_process_job proved the tree of this leader and mark gone.
[[nodiscard]] bool tree_proven_ended(pid_t leader, std::string_view mark);

}  // namespace qz::agents
