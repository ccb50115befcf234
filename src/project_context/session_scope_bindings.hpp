#pragma once
// Which scope each session works in, for the project-context tools, the
// telemetry's store writes and the session metrics: filled when a session
// takes its lease, read by exact session id. At most 64 sessions; a new one
// beyond that first removes the binding whose id sorts first. A session
// without a binding gets no store writes. One lock, held for the map
// operation only.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "project_context/model/context_scope.hpp"

namespace qz::project_context {

inline constexpr std::size_t kSessionScopeBindingLimit = 64;

struct SessionScopeBinding {
  std::string project_key = {};
  std::string workspace_key = {};
  std::string workspace_root = {};
  ContextScope scope = {};
};

class SessionScopeBindings {
 public:
  // Nothing for a blank session id; replaces an earlier binding.
  void bind(std::string_view session_id, const ContextScope& scope);
  [[nodiscard]] std::optional<SessionScopeBinding> find(std::string_view session_id) const;
  void drop(std::string_view session_id);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SessionScopeBinding, std::less<>> bindings_;
};

}  // namespace qz::project_context
