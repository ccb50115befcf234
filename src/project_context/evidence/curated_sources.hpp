#pragma once
// Where the curated providers get the project's own documents and recall
// notes. Both features live in libraries above the project context, so the
// application hands their readers to the context manager when it builds it
// (ContextManagerOptions::curated_readers); without one its provider sees no
// documents (a workspace without that feature's folder).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::project_context {

// One document of the project documentation, as the provider reads it.
struct ProjectDocument {
  std::string id;
  std::string title;
  std::string description;
  std::string category;       // "deployment", "operations", "configuration", "coding", "end-user"
  std::string status;         // "draft", "active", "deprecated", "archived"
  std::string relative_path;  // below docs/documentation
  std::string updated_at;     // RFC 3339
  std::vector<std::string> source_paths;
  std::vector<std::string> commits;
  std::string revision;
  std::string content;
};

struct ProjectDocumentTree {
  std::vector<ProjectDocument> documents;  // in the scan's order
  std::vector<std::string> warnings;
};

// The workspace's documents; an error text when the scan failed. A workspace
// without a documentation folder gives an empty tree.
using DocumentationReader = std::function<Result<ProjectDocumentTree, std::string>(const std::filesystem::path&)>;

// One recall note as the provider reads it.
struct RecallNoteRecord {
  std::string id;
  std::string title;
  std::string body;
  std::string type;   // "landmine", "pattern", "decision", "db-table", "provider-handbook", "module"
  std::string trust;  // "high", "medium", "low", "inferred", "seeded"
  std::optional<std::string> severity;
  std::string status;                      // "active", "superseded", "archived"
  std::chrono::year_month_day verified{};  // last verified, else discovered
  std::vector<std::string> source_paths;
  std::vector<std::string> source_commits;
  std::size_t prior_occurrences = 0;
  std::string body_digest;  // SHA-256 hex of the body
};

// A note file's text read as a note (`fallback_id` when it names none);
// nothing when it cannot be.
using RecallNoteParser =
    std::function<std::optional<RecallNoteRecord>(std::string_view text, std::string_view fallback_id)>;

// The readers the documentation and recall features hand in.
struct CuratedReaders {
  DocumentationReader documentation = {};
  RecallNoteParser recall = {};
};

}  // namespace qz::project_context
