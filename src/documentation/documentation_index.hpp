#pragma once
// The generated catalogue docs/documentation/docu.json and the opening of a
// workspace: initialisation of the fixed layout (five category folders,
// archive, README.md and .gitignore when missing) and the index rebuild
// from a fresh scan. docu.json is rewritten only when its bytes change; a
// failed write is no failure, only `stale` true and a warning. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"
#include "documentation/documentation_root.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {

extern const std::string_view kDocumentationReadmeText;     // 607 bytes
extern const std::string_view kDocumentationGitignoreText;  // 79 bytes

DocResult<void> initialize_documentation_root(const documentation::DocumentationRoot& root);

// The workspace record of a fresh scan (initialized true), docu.json
// written when its bytes differ.
DocResult<DocumentationWorkspace> rewrite_documentation_index(const std::filesystem::path& documentation_root);

// The exact bytes docu.json holds for these documents.
[[nodiscard]] std::string documentation_manifest_text(const std::vector<const DocumentationDocumentSummary*>& documents,
                                                      std::string* manifest_revision);

DocResult<documentation::DocumentationRoot> resolve_root(const DocumentationScope& scope, bool create);

// Resolves the root (created and initialised with `create`); the not
// initialised workspace when it is no directory, else the rebuilt index.
DocResult<DocumentationWorkspace> open_documentation_workspace(const DocumentationScope& scope, bool create);

}  // namespace qz::documentation
