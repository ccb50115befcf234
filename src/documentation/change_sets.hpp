#pragma once
// An agent's change set (1 to 100 creates or updates) applied whole or not
// at all: checked and planned in full before the first write, then written
// one by one with a journal; a failed write or index rebuild undoes the
// journal newest first, never touching a file someone changed since. One
// planning instant is every document's `updated_at`. Blocking; takes the
// documentation mutation lock itself.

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
