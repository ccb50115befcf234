#pragma once
// The documentation brief of a prompt: a ranked excerpt of the project's
// documentation for the prompt, or else its catalogue. Both blocks come
// ready to insert from the documentation feature, reached through
// DocumentationContextSource; a process without one has no documentation
// brief.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "documentation/documentation_root.hpp"
#include "documentation/documentation_root_cache.hpp"

namespace qz::session_flows {

class DocumentationContextSource {
 public:
  virtual ~DocumentationContextSource() = default;
  // The block opening with "<project_documentation>", nothing when no
  // document is relevant, or the error's display text. Blocking.
  virtual Result<std::optional<std::string>, std::string> ranked_block(std::string_view project_path,
                                                                       std::string_view query,
                                                                       std::uint32_t limit_chars) = 0;
  // The block opening with "<project_documentation_catalogue>", nothing when
  // there is no documentation, or the error's display text. Blocking.
  virtual Result<std::optional<std::string>, std::string> catalogue_block(std::string_view project_path,
                                                                          std::uint32_t limit_chars) = 0;
  // The source one brief asks its blocks of; nothing when that is this
  // source. A source that reads the project's files answers both blocks of
  // one brief from one read, so a ranked search that finds nothing does not
  // make the catalogue read the folder again. Lives no longer than this one.
  [[nodiscard]] virtual std::unique_ptr<DocumentationContextSource> for_one_brief() const { return nullptr; }
  // The same for a brief whose caller has just resolved `project_path`'s
  // documentation root (`resolved`): its documents are read from that root,
  // which is not resolved again.
  [[nodiscard]] virtual std::unique_ptr<DocumentationContextSource> for_one_brief_of(
      std::string_view /*project_path*/, const documentation::ReadableDocumentationRoot& /*resolved*/) const {
    return nullptr;
  }
};

// The source over a project's docs/documentation folder: the folder
// resolved without creating it (a missing one gives no block), its
// documents read by `scan`, and the blocks built from them.
class ProjectDocumentationContext final : public DocumentationContextSource {
 public:
  explicit ProjectDocumentationContext(
      documentation::DocumentationScan scan = documentation::empty_documentation_scan())
      : scan_(std::move(scan)) {}
  Result<std::optional<std::string>, std::string> ranked_block(std::string_view project_path, std::string_view query,
                                                               std::uint32_t limit_chars) override;
  Result<std::optional<std::string>, std::string> catalogue_block(std::string_view project_path,
                                                                  std::uint32_t limit_chars) override;
  [[nodiscard]] std::unique_ptr<DocumentationContextSource> for_one_brief() const override;
  [[nodiscard]] std::unique_ptr<DocumentationContextSource> for_one_brief_of(
      std::string_view project_path, const documentation::ReadableDocumentationRoot& resolved) const override;

 private:
  documentation::DocumentationScan scan_;
};

// The catalogue asked with a limit of 4000 characters; a failure is logged
// ("[documentation-context] skipped catalogue for project {}: {}") and gives
// nothing.
[[nodiscard]] std::optional<std::string> read_documentation_catalogue_or_skip(DocumentationContextSource* source,
                                                                              std::string_view project_path);

// Nothing at once when `enabled` is off. With `ranked_enabled` on and a
// budget above 0 the ranked block (limit: the budget, at most 50000) when
// it finds something; otherwise, and when the search fails (logged), the
// catalogue. Blocking: callers run it on the blocking pool.
[[nodiscard]] std::optional<std::string> build_documentation_brief(DocumentationContextSource* source,
                                                                   std::string_view project_path,
                                                                   std::string_view query, bool enabled,
                                                                   bool ranked_enabled, std::uint32_t budget_chars);

}  // namespace qz::session_flows
