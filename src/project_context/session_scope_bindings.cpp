/*
 * Keeps a locked map from session id to a copy of the scope the session works in. Lookups return
 * copies, so a caller's binding stays usable after the entry is replaced or dropped.
 */
#include "project_context/session_scope_bindings.hpp"

#include "core/white_space.hpp"

namespace qz::project_context {

void SessionScopeBindings::bind(std::string_view session_id, const ContextScope& scope) {
  if (is_blank(session_id)) return;
  // The root is the workspace path when there is one, otherwise the project path. The binding is
  // built before the lock is taken to keep the locked part short.
  SessionScopeBinding binding{.project_key = scope.project_key,
                              .workspace_key = scope.workspace_key,
                              .workspace_root = scope.workspace_path.empty() ? scope.project_path
                                                                             : scope.workspace_path,
                              .scope = scope};
  std::lock_guard lock(mutex_);
  // Rebinding a known session adds no entry, so it must not evict another one.
  if (bindings_.size() >= kSessionScopeBindingLimit && !bindings_.contains(session_id)) {
    bindings_.erase(bindings_.begin());
  }
  bindings_.insert_or_assign(std::string(session_id), std::move(binding));
}

std::optional<SessionScopeBinding> SessionScopeBindings::find(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = bindings_.find(session_id);
  if (found == bindings_.end()) return std::nullopt;
  return found->second;
}

void SessionScopeBindings::drop(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (const auto found = bindings_.find(session_id); found != bindings_.end()) bindings_.erase(found);
}

std::size_t SessionScopeBindings::size() const {
  std::lock_guard lock(mutex_);
  return bindings_.size();
}

}  // namespace qz::project_context
