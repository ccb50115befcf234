#include "project_context/evidence/curated_sources.hpp"

#include "core/sync/guarded.hpp"

namespace qz::project_context {

namespace {

// A leaf lock: one copy in or out, nothing else taken under it.
sync::Guarded<DocumentationReader>& installed_documentation() {
  static sync::Guarded<DocumentationReader> reader;
  return reader;
}

}  // namespace

void install_documentation_reader(DocumentationReader reader) { *installed_documentation().lock() = std::move(reader); }

DocumentationReader installed_documentation_reader() { return *installed_documentation().lock(); }

}  // namespace qz::project_context
