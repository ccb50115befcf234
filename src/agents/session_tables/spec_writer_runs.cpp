/*
 * Keeps the run handles in one locked map and moves a handle out of it before letting go of it, so
 * that a handle's destructor runs with the lock free. The token that registration returns is the
 * key removal needs.
 */
#include "agents/session_tables/spec_writer_runs.hpp"

#include <utility>

#include "core/ids/ids.hpp"

namespace qz::agents {

std::string SpecWriterRuns::register_run(std::string_view session_id, std::shared_ptr<void> run_handle) {
  std::string token = ids::new_uuid_v4();
  std::shared_ptr<void> replaced;
  {
    auto runs = runs_.lock();
    Run& slot = (*runs)[token];
    replaced = std::exchange(slot.handle, std::move(run_handle));
    slot.session_id = std::string(session_id);
  }
  // A replaced handle is released outside the lock.
  replaced.reset();
  return token;
}

void SpecWriterRuns::remove_run(std::string_view token) {
  // Declared before the inner block so that it outlives the guard; an unknown token returns early
  // and changes nothing.
  std::shared_ptr<void> removed;
  {
    auto runs = runs_.lock();
    auto found = runs->find(token);
    if (found == runs->end()) return;
    removed = std::move(found->second.handle);
    runs->erase(found);
  }
}

bool SpecWriterRuns::owns_session(std::string_view session_id) {
  auto runs = runs_.lock();
  // The map is keyed by token, so finding a session means scanning the runs.
  for (const auto& [token, run] : *runs) {
    if (run.session_id == session_id) return true;
  }
  return false;
}

}  // namespace qz::agents
