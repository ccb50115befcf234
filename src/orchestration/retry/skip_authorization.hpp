#pragma once
// In a schema-version-2 run no work is dropped silently: a step may end as
// skipped only when the frozen plan authorizes it, by a failed ancestor
// whose authored failure policy skips its dependents, or by a failed node
// whose policy stops the run. Writers, merges and the gates that protect a
// writer are never skipped otherwise. Runs of older plans skip freely.
// Reads only, on the caller's connection inside its transaction.

#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

Result<void> authorize_v2_skip(storage::Connection& connection, const OrchestrationRun& run, std::string_view step_id);

// The node of /definitionSnapshot/nodes with this id ("frozen definition has
// no authored node {id}").
Result<const json::Value*> find_authored_node(const json::Value& plan, std::string_view node_id);

}  // namespace qz::orchestration
