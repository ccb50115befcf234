#pragma once
// The project context a dispatched prompt carries: the enrichment and
// composition step of prompt dispatch, and the recording of what was
// delivered once the agent took the prompt.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "session_flows/prompt/prompt_composition.hpp"
#include "session_flows/prompt/prompt_enrichment.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Put in front of a session's first project-context block until a prompt
// carrying it was taken by the agent.
inline constexpr std::string_view kProjectContextActivationNotice =
    "Project Context is now active: call quillarbor_project_context_query before planning or editing, and "
    "quillarbor_project_context_report for durable facts you learn.";

struct ContextualPrompt {
  std::string text;
  // What composition placed of the project-context packet; recorded only
  // when the agent took the prompt.
  std::optional<PacketDeliverySummary> delivery = {};
};

// Whether any source of context (project-context engine, recall vault,
// documentation source) is there to enrich a prompt; without one every
// contribution would be skipped and the prompt go out unchanged.
[[nodiscard]] bool has_prompt_context_sources(agents::AppState& state);

// The settings enrichment runs with: the stored ones, else their built-in
// defaults. Shared, not copied: the same document serves every prompt until
// settings.json changes. Blocking (stats settings.json, reads it when it
// changed).
[[nodiscard]] std::shared_ptr<const settings::AppSettings> load_prompt_context_settings();

// What a prebuilt documentation brief may read: the project's documents, or
// none, for a caller that must not wait on files: the brief is then built
// only when the documentation folder is missing (a few stat calls).
enum class BriefDocuments { kMayRead, kNoneRead };

// The documentation brief of the prompt to `record`'s session, built at once
// when it is the only contribution with work to wait for, so that a caller
// already on the blocking pool spares the enrichment a trip of its own;
// nothing otherwise. Blocking.
[[nodiscard]] std::optional<DocumentationBriefOutcome> prebuild_documentation_brief(
    agents::AppState& state, const settings::AppSettings& settings, const agents::LiveSessionRecord& record,
    std::string_view prompt, BriefDocuments documents);

// Whether enriching a prompt with `settings` does more than settle each
// contribution at once: a project-context packet, recall, or a documentation
// brief not built yet, which read the database, files or a model.
[[nodiscard]] bool prompt_context_has_work(agents::AppState& state, const settings::AppSettings& settings,
                                           bool documentation_brief_built);

// The prompt with the session's context placed in front of it: the three
// contributions, the activation notice, composition within the budgets of
// `settings`. A session without a live record keeps its prompt. Never fails.
// `documentation_brief`: what prebuild_documentation_brief gave for the
// same settings, record and prompt.
boost::asio::awaitable<ContextualPrompt> add_prompt_context(
    agents::AppState& state, std::shared_ptr<const settings::AppSettings> settings, std::string session_id,
    std::optional<agents::LiveSessionRecord> record, std::string prompt,
    std::optional<DocumentationBriefOutcome> documentation_brief = std::nullopt);

// The activation notice in front of the first included, non-blank
// project-context block of `contributions` (in their order); false when no
// block qualifies.
bool place_activation_notice(std::vector<ContextContribution>& contributions);

// Hands a delivery to the project-context engine after the agent took the
// prompt; a placed notice marks the session as activated.
void record_prompt_delivery(agents::AppState& state, const std::string& session_id,
                            const PacketDeliverySummary& delivery);

}  // namespace qz::session_flows
