#pragma once
// The semantic evidence provider: a code-intelligence index an outside
// indexer already wrote into the workspace. An LSIF dump (JSON lines) gives
// per document a file node, its symbols (named by the dump's monikers) with
// "defines" edges, and a claim listing them, plus a summary claim; a SCIP
// index is recorded for its presence only. At most 16 MiB and 200,000 lines
// of a dump are read, 64 symbols per document and 2,000 documents emitted.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kLsifByteLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kLsifLineLimit = 200000;
inline constexpr std::size_t kLsifSymbolsPerDocument = 64;
inline constexpr std::size_t kLsifDocumentLimit = 2000;

// The artifact to read, relative to the root: "index.scip", "dump.lsif",
// "index.lsif", each at the root and then under ".cache" (so a SCIP index
// anywhere wins over any dump); else the first root entry, in path order,
// whose extension is exactly "lsif" or "scip". A candidate must be a regular
// file inside the root (a link inside is followed).
[[nodiscard]] std::optional<std::string> discover_semantic_artifact(const std::filesystem::path& root);

struct LsifIndex {
  std::vector<std::string> documents;
  std::size_t occurrence_count = 0;
  std::size_t symbol_count = 0;
  std::map<std::string, std::vector<std::string>> symbols_by_document;
  bool truncated = false;
};

// Reads the dump in one pass. A symbol belongs to the document whose
// "contains" edge reaches its moniker's vertex, directly or along "next"
// edges, whichever order the lines come in (indexers write a document's
// "contains" edge last).
[[nodiscard]] LsifIndex parse_lsif_dump(std::string_view text, const std::filesystem::path& root);

// A document uri of a dump as a workspace-relative path: "file:" URLs are
// percent-decoded; other schemes, and anything resolving outside the root,
// give nothing.
[[nodiscard]] std::optional<std::string> lsif_document_path(std::string_view uri, const std::filesystem::path& root);

// The last non-blank piece of a moniker identifier split at "/", ":", ".",
// "`", " " and "#".
[[nodiscard]] std::string moniker_symbol_name(std::string_view identifier);

// Drops a Windows verbatim prefix ("\\?\", "\\?\UNC\" becomes "\\"); on
// Linux paths it changes nothing.
[[nodiscard]] std::string strip_verbatim_prefix(std::string_view path);

[[nodiscard]] ProviderOutput collect_semantic_evidence(const ProviderContext& request,
                                                       const sync::CancellationToken& cancel);

class SemanticEvidenceProvider final : public EvidenceProvider {
 public:
  explicit SemanticEvidenceProvider(std::filesystem::path workspace_root) : root_(std::move(workspace_root)) {}
  [[nodiscard]] std::string source_id() const override { return "semantic"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kSemantic; }
  [[nodiscard]] std::optional<std::string> unavailable_reason() const override;
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  std::filesystem::path root_;
};

}  // namespace qz::project_context
