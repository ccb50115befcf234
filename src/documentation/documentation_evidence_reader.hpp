#pragma once
// The project documentation as the project context's documentation
// evidence reads it: the workspace's docs/documentation tree scanned by the
// documentation feature's own reader. Handed to the context manager when the
// application builds it.

#include "project_context/evidence/curated_sources.hpp"

namespace qz::documentation {

// A workspace without a documentation folder (or whose folder is refused)
// has no documents; an error text when the scan failed.
[[nodiscard]] Result<project_context::ProjectDocumentTree, std::string> read_documentation_evidence(
    const std::filesystem::path& workspace);

}  // namespace qz::documentation
