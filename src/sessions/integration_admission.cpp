/*
 * Decides whether a supervised integration may start, given the registered hidden writers. It
 * copies the registry, compares the writers with the candidate repositories, then sorts them under
 * the agents lock into running ones that block and ones whose absence needs proof. Leftover agents
 * are stopped, the proofs run, and proven writers leave the registry. The refusal for running
 * writers comes last, so the clean-up happens even when admission is denied.
 */
#include "sessions/integration_admission.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/io_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "sessions/session_text_helpers.hpp"

namespace qz::sessions {
namespace integration_admission_detail {

// A copy of one registry entry, so that the comparisons can go on after the registry lock is
// released.
struct HiddenWriter {
  std::string session_id;
  std::string path;
  bool matches = false;  // shares a repository with a candidate
};

// Resolves the candidates and compares every writer with them. Blocking.
Result<std::vector<HiddenWriter>, std::string> classify_writers(const std::vector<std::string>& candidate_paths,
                                                                std::vector<HiddenWriter> writers) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& candidate : candidate_paths) {
    // If no candidate is left after this, no writer matches: running writers then do not block,
    // but absent ones are still proven and removed.
    if (qz::is_blank(candidate)) continue;
    QZ_TRY(auto resolved, resolve_integration_candidate_path(candidate));
    candidates.emplace_back(std::move(resolved));
  }
  for (auto& writer : writers) {
    for (const auto& candidate : candidates) {
      if (workspaces_share_repository(writer.path, candidate)) {
        writer.matches = true;
        // One shared repository is enough; stopping here spares further comparisons.
        break;
      }
    }
  }
  return writers;
}

}  // namespace integration_admission_detail

Result<std::string, std::string> resolve_integration_candidate_path(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) {
    // A path that no longer exists is not a failure: its given text still takes part in the
    // comparison.
    if (error == std::errc::no_such_file_or_directory) return path;
    return fail(fmt::format("Could not resolve repository writer path {}: {}", path,
                            IoError::from_errno(error.value()).display()));
  }
  if (!std::filesystem::is_directory(canonical, error)) {
    return fail(fmt::format("Repository writer path is not a directory: {}", canonical.string()));
  }
  return canonical.string();
}

boost::asio::awaitable<Result<void, std::string>> admit_supervised_integration(
    agents::HiddenRepositoryWriters& hidden_writers, agents::LiveAgents& live_agents,
    std::vector<std::string> candidate_paths, ProcessAbsenceProof proof) {
  using integration_admission_detail::HiddenWriter;
  std::vector<HiddenWriter> writers;
  {
    auto hidden = co_await hidden_writers.lock();
    for (const auto& [session_id, path] : *hidden) writers.push_back(HiddenWriter{session_id, path});
  }
  // The comparisons may run git, so they run before the agents are looked at.
  auto classify = [candidate_paths = std::move(candidate_paths), writers = std::move(writers)]() mutable {
    return integration_admission_detail::classify_writers(candidate_paths, std::move(writers));
  };
  auto classified = co_await rt::run_blocking(std::move(classify));
  // Two layers of result: this one is the blocking task itself failing, the next line unwraps the
  // error of the classification.
  if (!classified) co_return fail("Hidden writer classification task failed: " + classified.error().display());
  QZ_CO_TRY(writers, std::move(*classified));

  std::vector<std::pair<std::string, std::string>> active;
  std::vector<std::pair<std::string, agents::AgentHandle>> stale;
  std::vector<std::string> to_prove;
  {
    auto agents_table = co_await live_agents.lock();
    for (const auto& writer : writers) {
      const auto found = agents_table->find(writer.session_id);
      // A running writer is left alone. It blocks if it matches a candidate; otherwise it is
      // neither reported nor proven.
      if (found != agents_table->end() && found->second->is_running()) {
        if (writer.matches) active.emplace_back(writer.session_id, writer.path);
        continue;
      }
      if (found != agents_table->end()) {
        // The handle is moved out and its entry erased under the lock, so the slow teardown below
        // can own it with the lock released.
        stale.emplace_back(writer.session_id, std::move(found->second));
        agents_table->erase(found);
      }
      // Reached both by writers with a stopped agent and by those with no agent at all.
      to_prove.push_back(writer.session_id);
    }
  }
  for (auto& [session_id, handle] : stale) {
    auto stop = spawn_agent_teardown_task(session_id, std::move(handle));
    QZ_CO_TRY_VOID(co_await std::move(stop));
  }
  for (const auto& session_id : to_prove) {
    auto prove = [proof, session_id] { return proof(session_id); };
    auto proven = co_await rt::run_blocking(std::move(prove));
    if (!proven) {
      co_return fail(fmt::format("Hidden writer absence proof task failed for {}: {}", session_id,
                                 proven.error().display()));
    }
    // The outer result told whether the proof could run; this inner one is its verdict.
    if (!proven->has_value()) {
      co_return fail("A stale hidden writer could not be proven absent, so integration admission remains blocked: " +
                     proven->error());
    }
  }
  // Runs once all proofs have passed. If the second of three fails, the first also stays
  // registered, and a later admission has to prove it again.
  if (!to_prove.empty()) {
    auto hidden = co_await hidden_writers.lock();
    for (const auto& session_id : to_prove) hidden->erase(session_id);
  }
  // With A running in a candidate repository and B gone, B has been cleaned out by now and the
  // text lists A with its path.
  if (!active.empty()) {
    std::string listed;
    for (const auto& [session_id, path] : active) {
      if (!listed.empty()) listed += ", ";
      listed += fmt::format("{} ({})", session_id, path);
    }
    co_return fail(fmt::format(
        "Cannot start supervised integration while a hidden repository writer is active: {}. Close it and retry.",
        listed));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::sessions
