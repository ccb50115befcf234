#include "session_flows/prompt/documentation_brief.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "documentation/documentation_root_cache.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kDocumentationTarget = "quillarbor_lib::commands::session";
constexpr std::uint32_t kCatalogueLimitChars = 4000;
constexpr std::uint32_t kRankedLimitChars = 50000;

// The documents below a resolved root; none when its folder does not exist.
Result<std::vector<documentation::CataloguedDocument>, std::string> read_documents_in(
    const documentation::DocumentationScan& scan, const documentation::ReadableDocumentationRoot& readable) {
  if (!readable.folder_exists) return std::vector<documentation::CataloguedDocument>{};
  return scan(readable.root);
}

// The documents of the project's documentation folder; none when the
// folder does not exist. The root is the one kept from the last prompt to
// the project while its folders are as they were.
Result<std::vector<documentation::CataloguedDocument>, std::string> read_project_documents(
    const documentation::DocumentationScan& scan, std::string_view project_path) {
  QZ_TRY(auto readable, documentation::resolve_documentation_root_for_reading(project_path));
  return read_documents_in(scan, readable);
}

// A root its caller resolved for the brief, with the project it belongs to.
struct ResolvedRoot {
  std::string project_path;
  documentation::ReadableDocumentationRoot readable;
};

// The blocks of one brief, built from one read of the folder: a ranked
// search that finds nothing falls back to the catalogue of the documents it
// searched. Lives no longer than the scan it borrows.
class OneReadDocumentation final : public DocumentationContextSource {
 public:
  explicit OneReadDocumentation(const documentation::DocumentationScan& scan,
                                std::optional<ResolvedRoot> resolved = std::nullopt)
      : scan_(scan), resolved_(std::move(resolved)) {}

  Result<std::optional<std::string>, std::string> ranked_block(std::string_view project_path, std::string_view query,
                                                               std::uint32_t limit_chars) override {
    // Below the smallest budget nothing is read.
    if (limit_chars < 160) return std::optional<std::string>{};
    QZ_TRY(const auto* documents, documents_of(project_path));
    return documentation::ranked_documentation_block(*documents, query, limit_chars);
  }

  Result<std::optional<std::string>, std::string> catalogue_block(std::string_view project_path,
                                                                  std::uint32_t limit_chars) override {
    if (limit_chars < 240) return std::optional<std::string>{};
    QZ_TRY(const auto* documents, documents_of(project_path));
    return documentation::documentation_catalogue_block(*documents, limit_chars);
  }

 private:
  using Documents = std::vector<documentation::CataloguedDocument>;

  // A failed read is kept too: the fallback reports the same failure.
  Result<const Documents*, std::string> documents_of(std::string_view project_path) {
    if (!read_ || read_project_ != project_path) {
      read_project_ = std::string(project_path);
      if (resolved_ && resolved_->project_path == project_path) {
        read_.emplace(read_documents_in(scan_, resolved_->readable));
      } else {
        read_.emplace(read_project_documents(scan_, project_path));
      }
    }
    if (!read_->has_value()) return fail(read_->error());
    return &read_->value();
  }

  const documentation::DocumentationScan& scan_;
  std::optional<ResolvedRoot> resolved_;
  std::string read_project_;
  std::optional<Result<Documents, std::string>> read_;
};

}  // namespace

Result<std::optional<std::string>, std::string> ProjectDocumentationContext::ranked_block(std::string_view project_path,
                                                                                          std::string_view query,
                                                                                          std::uint32_t limit_chars) {
  return OneReadDocumentation(scan_).ranked_block(project_path, query, limit_chars);
}

Result<std::optional<std::string>, std::string> ProjectDocumentationContext::catalogue_block(
    std::string_view project_path, std::uint32_t limit_chars) {
  return OneReadDocumentation(scan_).catalogue_block(project_path, limit_chars);
}

std::unique_ptr<DocumentationContextSource> ProjectDocumentationContext::for_one_brief() const {
  return std::make_unique<OneReadDocumentation>(scan_);
}

std::unique_ptr<DocumentationContextSource> ProjectDocumentationContext::for_one_brief_of(
    std::string_view project_path, const documentation::ReadableDocumentationRoot& resolved) const {
  return std::make_unique<OneReadDocumentation>(scan_, ResolvedRoot{std::string(project_path), resolved});
}

std::optional<std::string> read_documentation_catalogue_or_skip(DocumentationContextSource* source,
                                                                std::string_view project_path) {
  if (source == nullptr) return std::nullopt;
  auto block = source->catalogue_block(project_path, kCatalogueLimitChars);
  if (!block) {
    QZ_LOG_WARN(kDocumentationTarget, "[documentation-context] skipped catalogue for project {}: {}", project_path,
                block.error());
    return std::nullopt;
  }
  return std::move(*block);
}

std::optional<std::string> build_documentation_brief(DocumentationContextSource* source,
                                                     std::string_view project_path, std::string_view query,
                                                     bool enabled, bool ranked_enabled, std::uint32_t budget_chars) {
  if (!enabled || source == nullptr) return std::nullopt;
  const std::unique_ptr<DocumentationContextSource> one_read = source->for_one_brief();
  if (one_read) source = one_read.get();
  if (ranked_enabled && budget_chars > 0) {
    auto ranked = source->ranked_block(project_path, query, std::min(budget_chars, kRankedLimitChars));
    if (!ranked) {
      QZ_LOG_WARN(kDocumentationTarget, "[documentation-context] ranked search failed for project {}: {}",
                  project_path, ranked.error());
    } else if (*ranked) {
      return std::move(**ranked);
    }
  }
  return read_documentation_catalogue_or_skip(source, project_path);
}

}  // namespace qz::session_flows
