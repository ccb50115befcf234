#pragma once
// The tool policy of a private review session: a reviewer that may only
// inspect a frozen snapshot of the writer's changes. Reading regular files
// inside the snapshot and three read-only git inspection commands against
// its recorded revisions are allowed; everything else is denied with the
// rule that failed. The policy never runs git: it admits a command line only
// when the line can touch nothing but the snapshot's revisions and paths.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/events/review_event_registry.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::approval_server {

struct ReviewEventBinding {
  std::string snapshot_root;
  std::string source_revision;      // what "HEAD" means inside the review
  std::string target_revision;
  std::string merge_base_revision;
};

// What the policy needs of a session's review turn; nothing when the session
// has none. "Review event registry is unavailable".
Result<std::optional<ReviewEventBinding>, std::string> find_review_event_binding(agents::ReviewEventRegistry& registry,
                                                                                 const std::string& session_id);

// Nothing when the call is allowed, else the deny text. `cwd` is the hook's
// working directory (none on the ACP path).
[[nodiscard]] std::optional<std::string> check_private_review_tool(std::string_view tool_name,
                                                                   const json::Value* tool_input,
                                                                   const ReviewEventBinding& binding,
                                                                   std::optional<std::string_view> cwd);

// The words of a command line read like a small shell; refuses expansion,
// operators, control characters and incomplete quoting with the deny text.
Result<std::vector<std::string>, std::string> split_review_command(std::string_view command);

}  // namespace qz::approval_server
