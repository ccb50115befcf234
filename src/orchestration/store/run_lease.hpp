#pragma once
// The project run lease: at most one run per project that has not ended
// (succeeded, failed or cancelled). No index enforces it on its own terms,
// so every writer that creates or reopens a run checks it inside its
// immediate transaction, before the database's own guard could refuse the
// row with a less helpful text. Runs without a project key never hold it.

#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// Refuses with "project {project_text} already has nonterminal orchestration
// {id}", naming the most recently updated such run (then the newest
// created, then the greatest id); `excluded` leaves the run being reopened
// out. A failed query reads "Check active orchestration lease failed: ".
Result<void> check_active_run_lease(storage::Connection& connection, std::string_view project_key,
                                    std::string_view project_text, std::optional<std::string_view> excluded);

}  // namespace qz::orchestration
