#pragma once
// Recall notes as the project context's recall evidence reads them: each
// note file parsed by the one note reader. Installed once at start-up.

namespace qz::recall {

void install_recall_evidence_parser();

}  // namespace qz::recall
