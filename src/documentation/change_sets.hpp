#pragma once
// An agent's change set (1 to 100 creates or updates) applied whole or not
// at all: checked and planned in full before the first write, then written
// one by one with a journal; a failed write or index rebuild undoes the
// journal newest first, never touching a file someone changed since. The
// undo is also recorded in the data folder before the first write, so that
// a set cut off by a kill is undone at the next start or before the next set
// of the workspace (interrupted_writes.hpp); a record that cannot be
// written fails the set before anything is written. One planning instant is
// every document's `updated_at`. Blocking; takes the documentation mutation
// lock itself.

#include <set>
#include <string>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::documentation {

DocResult<void> validate_change_set(const DocumentationChangeSet& set);
DocResult<void> validate_change(const DocumentationChange& change, const std::set<std::string>& existing_ids);

DocResult<DocumentationChangeSetResult> apply_documentation_changes(const DocumentationScope& scope,
                                                                    const DocumentationChangeSet& set);

}  // namespace qz::documentation
