#pragma once
// The syntax evidence provider: the symbols a ctags tag file the project
// already has ("tags", "TAGS", ".tags" or ".cache/tags") says each source
// file defines. It never runs ctags. One structure claim per file, with a
// file node, a node per symbol and a "defines" edge to each. Bounds: the
// first 8 MiB and 20,000 lines of the tag file, 64 symbols per file, 2,000
// files; a tag file bigger than that gives a partial run.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kTagFileByteLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kTagFileLineLimit = 20000;
inline constexpr std::size_t kSymbolsPerFileLimit = 64;
inline constexpr std::size_t kSymbolFileLimit = 2000;

struct CtagsSymbols {
  std::map<std::string, std::vector<std::string>> files;  // path -> names in first-seen order
  bool bounded = false;
};

[[nodiscard]] CtagsSymbols parse_ctags_symbols(std::string_view text);

// The first tag file name under the root that is a regular file inside it.
[[nodiscard]] std::optional<std::string> find_tag_file(const std::filesystem::path& root);

// The blocking body.
[[nodiscard]] ProviderOutput collect_syntax_evidence(const ProviderContext& request,
                                                     const sync::CancellationToken& cancel);

class SyntaxEvidenceProvider final : public EvidenceProvider {
 public:
  explicit SyntaxEvidenceProvider(std::filesystem::path workspace_root) : root_(std::move(workspace_root)) {}
  [[nodiscard]] std::string source_id() const override { return "syntax"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kSyntax; }
  [[nodiscard]] std::optional<std::string> unavailable_reason() const override;
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  std::filesystem::path root_;
};

}  // namespace qz::project_context
