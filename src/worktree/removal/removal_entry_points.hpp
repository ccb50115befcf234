#pragma once
// The ways a managed checkout's removal starts. Each serialises against the
// other removals, lets the verdicts decide and then runs the staged removal;
// each answers a WorktreeSweepOutcome, never an error. Blocking (locks,
// git, file system): call them from the blocking pool.
//
//   entry point                          lock                         mode
//   remove_worktree_user_confirmed       lifecycle lock file + mutex  UserConfirmed
//   remove_worktree_user_confirmed_held  repository mutex (caller     UserConfirmed
//                                        holds the lifecycle lock)
//   remove_worktree_automatic            repository mutex             Automatic
//   remove_session_worktree_serialized   repository mutex             Automatic (session sweep)
//   sweep_session_checkout_locked        lifecycle lock file + mutex  Automatic (session sweep)

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {

// What a removal does with a checkout an interrupted `git worktree add` left
// locked (unfinished_add.hpp): kSettle finishes or undoes the add first, for
// a caller that knows no session row names the checkout; kKeep leaves the
// lock, and git then refuses the removal (KeptDebris).
enum class UnfinishedAddPolicy : std::uint8_t { kKeep, kSettle };

// The reclaim of a worktree the user chose. KeptDebris when the lifecycle
// lock cannot be taken.
[[nodiscard]] WorktreeSweepOutcome remove_worktree_user_confirmed(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::optional<std::string>& branch, UnfinishedAddPolicy unfinished_add = UnfinishedAddPolicy::kKeep);

// The same reclaim for a caller that already holds the lifecycle lock (the
// disk clean-up keeps it from its re-checks to its last removal); takes only
// the repository mutex.
[[nodiscard]] WorktreeSweepOutcome remove_worktree_user_confirmed_held(const std::filesystem::path& project,
                                                                       const std::filesystem::path& checkout,
                                                                       const std::optional<std::string>& branch);

// The garbage collection's removal of a rowless checkout; an interrupted
// add's checkout is settled first.
[[nodiscard]] WorktreeSweepOutcome remove_worktree_automatic(const std::filesystem::path& project,
                                                             const std::filesystem::path& checkout,
                                                             const std::optional<std::string>& branch);

// The same reclaim (classification with the merge-state test, then the
// staged removal) for a caller that already holds the repository's mutex
// (`held`, from git::lock_repository_mutex): the mutex is not re-entrant.
[[nodiscard]] WorktreeSweepOutcome reclaim_worktree_checkout_held(const std::unique_lock<std::mutex>& held,
                                                                  const std::filesystem::path& project,
                                                                  const std::filesystem::path& checkout);

// The session-close sweep, under the repository mutex.
[[nodiscard]] WorktreeSweepOutcome remove_session_worktree_serialized(const std::filesystem::path& project,
                                                                      const std::filesystem::path& checkout);

// The sweep of a session's own checkout, without a lock of its own: a clean
// checkout goes at once, with no merge-state test (its branch stays). Its
// callers have stopped what worked in the checkout, so its first status may
// refresh the checkout's index.
[[nodiscard]] WorktreeSweepOutcome sweep_session_checkout(const std::filesystem::path& project,
                                                          const std::filesystem::path& checkout);

// The same sweep under the lifecycle lock; nothing is swept without it
// (KeptDebris). Another holder only makes it wait.
[[nodiscard]] WorktreeSweepOutcome sweep_session_checkout_locked(const std::filesystem::path& project,
                                                                 const std::filesystem::path& checkout);

}  // namespace qz::worktree
