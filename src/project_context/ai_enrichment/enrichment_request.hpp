#pragma once
// Which of a job's fresh claims an outside model may see, and in what form:
// only well-formed, trustworthy claims of the scope, a different selection
// for each of the three job reasons that allow enrichment (a file change, a
// commit, a finished turn), each claim as a small sanitised object, and the
// user prompt as one compact JSON object of at most 2106 bytes. Every text
// in the prompt has passed secret redaction and instruction neutralisation.
// Pure.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/model/context_scope.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

inline constexpr std::size_t kEnrichmentPromptLimit = 2106;
inline constexpr std::size_t kEnrichmentExaminedClaims = 12;
inline constexpr std::size_t kEnrichmentSourcePaths = 4;
inline constexpr std::size_t kEnrichmentSourceText = 240;
inline constexpr std::size_t kEnrichmentCompactText = 120;
inline constexpr std::int64_t kEnrichmentAuthority = 2;

// The instruction sent with every enrichment call.
[[nodiscard]] std::string_view enrichment_system_instruction();

struct EnrichmentSource {
  StoredClaim claim;
  std::vector<std::string> paths;    // sent; at most 4
  std::vector<std::string> symbols;  // sent; at most 4
  std::string text;                  // sent
};

struct EnrichmentRequest {
  std::string prompt;
  std::vector<EnrichmentSource> sources;
};

// Redacted, neutralised, white space collapsed, at most `max_characters`.
[[nodiscard]] std::string sanitize_enrichment_text(std::string_view text, std::size_t max_characters);
// The text as it may be sent, or nothing when it is not a plain, secret-free
// relative path / a plain symbol of at most 120 characters.
[[nodiscard]] std::optional<std::string> validate_enrichment_path(std::string_view text);
[[nodiscard]] std::optional<std::string> validate_enrichment_symbol(std::string_view text);

// The claims that may be sources at all, each id once.
[[nodiscard]] std::vector<StoredClaim> enrichment_claim_pool(const std::vector<StoredClaim>& candidates);

struct CommitAnchor {
  StoredClaim claim;
  std::set<std::string> paths;
};
// The commit claim of the one repository revision the pool cites, when it
// names two or more valid paths.
[[nodiscard]] std::optional<CommitAnchor> find_commit_anchor(const std::vector<StoredClaim>& pool);

// Whether a job of this reason (its name: "file_change", "commit",
// "post_turn", …) with these candidates has something to enrich.
[[nodiscard]] bool enrichment_trigger_applies(std::string_view trigger, const std::vector<StoredClaim>& candidates);

[[nodiscard]] std::optional<std::string> render_enrichment_prompt(std::string_view trigger,
                                                                  const std::vector<EnrichmentSource>& sources);

[[nodiscard]] std::optional<EnrichmentRequest> build_enrichment_request(std::string_view trigger,
                                                                        const ContextScope& scope,
                                                                        const std::vector<StoredClaim>& candidates);

}  // namespace qz::project_context
