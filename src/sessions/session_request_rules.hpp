#pragma once
// Values the session commands settle before they do any work: the workspace
// isolation of a new session, the model of an OpenCode session, the recovery
// base tree, and how optional text arguments are cleaned.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::sessions {

inline constexpr std::string_view kSharedIsolation = "shared";      // works in the project checkout
inline constexpr std::string_view kWorktreeIsolation = "worktree";  // an isolated git worktree

// The requested isolation text unchanged, else "shared".
std::string isolation_or_default(std::optional<std::string> requested);

// Loads the settings and answers their `opencode.selectedModel`, or the
// settings loader's error message.
using SelectedModelLoader = std::function<Result<std::optional<std::string>, std::string>()>;

// Non-OpenCode agents keep the requested model (absent stays absent); an
// OpenCode request with a model keeps it; otherwise the settings' selected
// model when it is not blank, as stored (untrimmed). Settings that fail to
// load leave the model absent; they never fail the request. The loader runs
// only when it is needed.
std::optional<std::string> resolve_opencode_session_model(agents::AgentId agent,
                                                          std::optional<std::string> requested,
                                                          const SelectedModelLoader& load_selected_model);

// Restore and resume: a model the session already holds stays; otherwise the
// settings' selected model when the settings loaded and it is not blank.
std::optional<std::string> restore_session_model(std::optional<std::string> current,
                                                 const Result<std::optional<std::string>, std::string>& loaded);

// What the sessions table holds of a session's workspace, as far as the
// recovery base tree needs it.
struct StoredWorkspaceBaseTree {
  std::optional<std::string> base_tree_sha;
};
// Reads the stored workspace of a session; none when no row has that id.
using StoredWorkspaceReader = std::function<Result<std::optional<StoredWorkspaceBaseTree>>(std::string_view)>;

// The base tree recorded for the session whose workspace is recovered. Never
// fails: without an id, without a row or without a SHA it is absent; a failed
// read is logged as a warning and also gives absent.
std::optional<std::string> read_recovery_base_tree(const std::optional<std::string>& session_id,
                                                   const StoredWorkspaceReader& read_workspace);

// Text cleaning of optional arguments. "Blank" means empty after removing
// Unicode white space at both ends.
bool is_blank(std::string_view text);
// A copy without leading and trailing Unicode white space; absent stays absent.
std::optional<std::string> trimmed(const std::optional<std::string>& text);
// An empty text becomes absent.
std::optional<std::string> non_empty(std::optional<std::string> text);
// A blank text becomes absent; a kept text is not trimmed.
std::optional<std::string> non_blank(std::optional<std::string> text);
// `first` when present (even empty); else `second` trimmed when that is non-empty; else absent.
std::optional<std::string> first_or_trimmed(std::optional<std::string> first, const std::optional<std::string>& second);
// `text` unless it equals `other` byte for byte.
std::optional<std::string> unless_equal(std::optional<std::string> text, std::string_view other);

}  // namespace qz::sessions
