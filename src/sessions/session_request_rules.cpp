/*
 * Settles optional request values by simple precedence: a value that is present wins, then a
 * stored or configured one, then absence or a fixed default. The model rules rest on non_blank,
 * and first_or_trimmed chains trimmed and non_empty. Settings and workspace rows arrive through
 * callbacks or ready results, so nothing here opens them itself.
 */
#include "sessions/session_request_rules.hpp"

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"

namespace qz::sessions {
namespace {

constexpr std::string_view kSessionLogTarget = "quillarbor_lib::commands::session";

}  // namespace

std::string isolation_or_default(std::optional<std::string> requested) {
  // Only presence counts: an empty text is returned as empty and does not become "shared".
  if (requested) return std::move(*requested);
  return std::string(kSharedIsolation);
}

std::optional<std::string> resolve_opencode_session_model(agents::AgentId agent,
                                                          std::optional<std::string> requested,
                                                          const SelectedModelLoader& load_selected_model) {
  // A present but blank model also stops here, since the blank test applies to the settings' value
  // alone.
  if (agent != agents::AgentId::kOpenCode || requested) return requested;
  auto loaded = load_selected_model();
  // The loader's error text is dropped without a log line.
  if (!loaded.has_value()) return std::nullopt;
  return non_blank(std::move(*loaded));
}

std::optional<std::string> restore_session_model(std::optional<std::string> current,
                                                 const Result<std::optional<std::string>, std::string>& loaded) {
  if (current) return current;
  if (!loaded.has_value()) return std::nullopt;
  return non_blank(*loaded);
}

std::optional<std::string> read_recovery_base_tree(const std::optional<std::string>& session_id,
                                                   const StoredWorkspaceReader& read_workspace) {
  if (!session_id) return std::nullopt;
  auto stored = read_workspace(*session_id);
  if (!stored.has_value()) {
    QZ_LOG_WARN(kSessionLogTarget, "Failed to read recovery base tree for session {}: {}", *session_id,
                stored.error().display());
    return std::nullopt;
  }
  // The read succeeded but found no row, which is no failure and so gives no warning.
  if (!*stored) return std::nullopt;
  return std::move((*stored)->base_tree_sha);
}

// The qz:: qualifier matters: an unqualified call would find this function again and recurse
// without end.
bool is_blank(std::string_view text) { return qz::is_blank(text); }

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> first_or_trimmed(std::optional<std::string> first, const std::optional<std::string>& second) {
  if (first) return first;
  // A second text of "  " trims to "" and becomes absent, while " a " gives "a".
  return non_empty(trimmed(second));
}

std::optional<std::string> unless_equal(std::optional<std::string> text, std::string_view other) {
  if (text && *text == other) return std::nullopt;
  return text;
}

}  // namespace qz::sessions
