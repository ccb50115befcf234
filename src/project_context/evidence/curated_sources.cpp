/*
 * Keeps one process-wide documentation reader and one recall note parser, each behind its own
 * lock. Installing replaces the stored function; the getters return a copy, so callers run it
 * without holding the lock. Before an install the copy is an empty function.
 */
#include "project_context/evidence/curated_sources.hpp"

#include "core/sync/guarded.hpp"

namespace qz::project_context {

namespace {

// Leaf locks: one copy in or out, nothing else taken under them.
sync::Guarded<DocumentationReader>& installed_documentation() {
  static sync::Guarded<DocumentationReader> reader;
  return reader;
}

sync::Guarded<RecallNoteParser>& installed_recall() {
  static sync::Guarded<RecallNoteParser> parser;
  return parser;
}

}  // namespace

void install_documentation_reader(DocumentationReader reader) { *installed_documentation().lock() = std::move(reader); }

DocumentationReader installed_documentation_reader() { return *installed_documentation().lock(); }

void install_recall_note_parser(RecallNoteParser parser) { *installed_recall().lock() = std::move(parser); }

RecallNoteParser installed_recall_note_parser() { return *installed_recall().lock(); }

}  // namespace qz::project_context
