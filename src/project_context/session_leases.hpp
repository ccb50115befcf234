#pragma once
// Session context leases: every session that works in a project holds a
// lease on its scope from creation to close. Taking one counts one
// activation of the scope (and starts its engine), binds the session to
// the scope and hands the agent's start what it needs of the
// project-context tools; giving it back uncounts it, and at the last
// release the scope is torn down (queued jobs purged, task stopped within
// 250 ms, per-scope memory forgotten). Neither ever fails the session: a
// lease that cannot be taken is logged and the session starts without
// project context.
//
// Lock order: the lease table's lock is taken before the registry lock and
// held only across the registry insert.

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/application_handle.hpp"
#include "project_context/model/context_scope.hpp"
#include "project_context/tools/session_tool_server.hpp"

namespace qz::project_context {

class ContextManager;
struct ContextBridgeSlot;

inline constexpr std::string_view kSessionLeaseLogTarget = "quillarbor_lib::commands::session";

struct SessionContextSetup {
  std::vector<ContextServerEntry> servers = {};  // none or one
  std::optional<std::string> instructions = {};  // only with a server
  bool newly_acquired = false;
};

// With no server, the empty setup; with one, the entry and, when `enabled`,
// the instruction text.
[[nodiscard]] SessionContextSetup build_session_context_setup(std::optional<ContextServerEntry> server, bool enabled);

// Session id -> the scope its lease was taken on.
class SessionLeaseTable {
 public:
  enum class Taken : std::uint8_t { kNew, kExisting, kOtherScope };
  // Under the table's lock: an existing lease on the same keys stands, one
  // on other keys refuses; otherwise `on_new` runs (the registry insert)
  // and the lease is filed.
  template <class OnNew>
  Taken take(const std::string& session_id, const ContextScope& scope, OnNew on_new) {
    std::lock_guard lock(mutex_);
    if (const auto found = leases_.find(session_id); found != leases_.end()) {
      const bool same = found->second.project_key == scope.project_key &&
                        found->second.workspace_key == scope.workspace_key;
      return same ? Taken::kExisting : Taken::kOtherScope;
    }
    on_new();
    leases_.emplace(session_id, scope);
    return Taken::kNew;
  }
  std::optional<ContextScope> remove(std::string_view session_id);
  [[nodiscard]] std::optional<ContextScope> find(std::string_view session_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ContextScope, std::less<>> leases_;
};

struct SessionLeaseRequest {
  std::optional<shell::ApplicationHandle> app = std::nullopt;
  std::string session_id = {};
  std::string project_path = {};
  std::optional<std::string> workspace_path = std::nullopt;  // the session's worktree
  std::string agent_id = {};                                      // "claude_code", "codex", ...
  // The tool bridge that issues the session's capability; none: no tools.
  std::shared_ptr<ContextBridgeSlot> bridge = nullptr;
};

// Never fails: a refused lease gives the empty setup (logged at warn level).
boost::asio::awaitable<SessionContextSetup> acquire_session_context_lease(std::shared_ptr<ContextManager> manager,
                                                                          SessionLeaseRequest request);

// Whether the session held a lease. Its per-session state goes either way.
boost::asio::awaitable<bool> release_session_context(std::shared_ptr<ContextManager> manager,
                                                     std::string session_id);

// The per-session state of the engine: the scope binding, the delivered
// packets and their citation states.
void drop_session_state(ContextManager& manager, std::string_view session_id);

}  // namespace qz::project_context
