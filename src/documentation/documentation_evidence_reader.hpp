#pragma once
// The project documentation as the project context's documentation
// evidence reads it: the workspace's docs/documentation tree scanned by the
// documentation feature's own reader. Installed once at start-up.

namespace qz::documentation {

void install_documentation_evidence_reader();

}  // namespace qz::documentation
