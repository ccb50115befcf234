#pragma once
// What follows a spec-writer helper's agent start: the read-only lock of an
// isolated helper, its plan mode, and its publication from the recovery
// authority into the live agents (spec_writer_create.hpp).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::documentation {

struct StartedSpecWriter {
  std::string session_id;
  std::string recovery_token;
  agents::AgentId agent_id = agents::AgentId::kClaudeCode;
  bool isolated = false;
  // The repository a non-isolated, non-response-only helper writes in.
  std::optional<std::string> repository_writer_path;
};

// Codex: sandbox read-only, approval never, no network; OpenCode: plan
// mode; the others need no lock. On a failed lock the helper is torn down.
// A failure's text is the command's; `sidecars_releasable` tells whether the
// helper is proven gone.
struct SpecWriterFailure {
  std::string text;
  bool sidecars_releasable = false;
};
boost::asio::awaitable<Result<void, SpecWriterFailure>> lock_isolated_helper_read_only(sessions::SessionCore& core,
                                                                                      const StartedSpecWriter& helper);

// Moves the helper's agent from its recovery authority into the live agents
// (and its repository into the hidden writers) while its process still
// runs. A failure is the command's text; the caller decides about the
// sidecars from what is left registered.
boost::asio::awaitable<Result<void, std::string>> publish_spec_writer(sessions::SessionCore& core,
                                                                      const StartedSpecWriter& helper);

}  // namespace qz::documentation
