#pragma once
// The one reader of a documentation tree as a whole: every valid document
// with its content, in relativePath order, and warnings about what was
// skipped. Directories are read down to 16 levels, at most 10,000 files are
// collected and read; README.md, docu.json and ".*.tmp" files are skipped at
// every level; links are reported and never followed; a file removed
// between the walk and its reading fails the scan. Writes nothing; takes no
// lock. Blocking.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"
#include "documentation/documentation_root.hpp"

namespace qz::documentation {

inline constexpr std::size_t kMaxScannedDocuments = 10000;
inline constexpr int kMaxDocumentationDepth = 16;

struct DocumentationScanResult {
  std::vector<DocumentationDocument> documents;
  std::vector<std::string> warnings;
};

// The same scan with each document shared (with the scan cache) instead of
// copied: for readers that take one document or a few fields of each.
struct SharedScanResult {
  std::vector<std::shared_ptr<const DocumentationDocument>> documents;
  std::vector<std::string> warnings;
};

// Nothing (and no warning) when `root` is not an existing directory.
DocResult<DocumentationScanResult> scan_documentation_tree(const std::filesystem::path& root);
DocResult<SharedScanResult> scan_documentation_shared(const std::filesystem::path& root);

// The root joined with `relative`, an existing regular file inside the root
// reached without links: the path rules, "documentation document not
// found: {path}", "{path} is not a regular Markdown file", "document
// escapes documentation root".
DocResult<std::filesystem::path> resolve_existing_document(const std::filesystem::path& root,
                                                           std::string_view relative);

// The normal, valid UTF-8 components joined with "/".
[[nodiscard]] std::string portable_relative_path(std::string_view path);
// The same for a document path given with either separator: the form every
// message shows, so "coding//a.md" and "coding\\a.md" read "coding/a.md".
[[nodiscard]] std::string portable_document_path(std::string_view relative);

// The scan in the shape the prompt's documentation context reads.
[[nodiscard]] documentation::DocumentationScan documentation_scan();

}  // namespace qz::documentation
