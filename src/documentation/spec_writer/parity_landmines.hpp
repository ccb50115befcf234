#pragma once
// A parity failure that names a handler gap becomes a landmine note in the
// project's recall vault; the same failure again is one more occurrence of
// that note ("recurring" from the third), a different one on the same paths
// supersedes it. Runs after the parity answer, in the background, one pair
// at a time under the vault's lock; the exit clean-up stops it between
// pairs (each note write is atomic).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "documentation/spec_writer/action_parity.hpp"
#include "recall/recall_outcomes.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

struct ParityLandmineInput {
  std::string_view action;
  std::vector<std::string> caller_paths;  // untrimmed, blanks and exact repeats dropped
  std::string_view handler_path;
  std::string_view detail;
};

[[nodiscard]] ParityLandmineInput parity_landmine_input(const ParityPair& pair);
[[nodiscard]] bool detail_names_handler_gap(std::string_view detail);

// Blocking (vault files, the main database); the caller holds the vault's lock.
Result<recall::ParityToLandmineOutcome, recall::RecallVaultError> parity_failure_to_landmine(
    storage::Database& database, const std::string& project_root, const ParityLandmineInput& input,
    const time::Clock& clock = time::system_clock());

// Every failed pair in order, logging each outcome.
boost::asio::awaitable<void> run_parity_landmine_task(std::vector<ParityPair> pairs, storage::Database& database,
                                                      std::string project_root);
// With recall on, starts the task above detached on `executor`; returns at once.
// The task holds the main database by reference: it outlives every task.
void start_parity_landmine_task(const boost::asio::any_io_executor& executor, std::vector<ParityPair> pairs,
                                storage::Database& database, std::string project_root);
// Stops the running tasks before their next pair (the exit clean-up).
void stop_parity_landmine_tasks();

}  // namespace qz::documentation
