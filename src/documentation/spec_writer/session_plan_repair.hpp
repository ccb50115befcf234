#pragma once
// Repairing a spec whose Session Plan the interface could not parse: one
// request to the chosen model provider under a fixed system prompt (with
// the landmines on the spec's paths in front when recall is on), the answer
// cleaned of an outer code fence and refused when empty or when it lost the
// spec's title. Writes nothing. The request has no time limit of its own (a
// whole spec of up to 32,000 tokens can take the provider many minutes); it
// ends when the provider answers or the connection fails, and is dropped
// when the caller goes away.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "model_client/provider_request.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

struct SessionPlanRecovery {
  std::string recovered_markdown;
  std::string provider;
  std::string model;
};

struct SessionPlanRepairRequest {
  std::string spec_markdown;
  std::string diagnosis;
  std::string provider;  // "anthropic", "openai", "gemini" or "openrouter"
  std::string api_key;
  std::string model;
  std::string filename;
  std::optional<std::string> project_path;
};

// The text without one surrounding fence of backticks or tildes, trimmed.
[[nodiscard]] std::string strip_outer_code_fence(std::string_view text);
// The message sent: the landmines section (when not empty) and the template.
[[nodiscard]] std::string build_repair_message(const SessionPlanRepairRequest& request,
                                               const std::optional<std::string>& landmines);

// The client of the repair's request: the model client's connect limit and
// body bound, no limit on the whole exchange.
[[nodiscard]] model_client::ModelHttpClient repair_http_client();
// The answer text of one provider request, or its failure text.
boost::asio::awaitable<Result<std::string, std::string>> request_repair_completion(
    std::string provider, std::string api_key, std::string model, std::string system_prompt, std::string user_message);
boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> repair_session_plan(
    SessionPlanRepairRequest request, std::optional<std::string> landmines);
// The landmines section (recall on and a project given), then the repair.
boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> recover_session_plan(
    storage::Database& database, SessionPlanRepairRequest request);

}  // namespace qz::documentation

template <>
struct qz::json::RecordTraits<qz::documentation::SessionPlanRecovery> {
  using R = documentation::SessionPlanRecovery;
  static constexpr std::string_view name = "SessionPlanRecovery";
  static constexpr auto fields = std::make_tuple(field("recoveredMarkdown", &R::recovered_markdown),
                                                 field("provider", &R::provider), field("model", &R::model));
};
