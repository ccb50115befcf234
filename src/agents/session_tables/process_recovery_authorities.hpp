#pragma once
// ProcessRecoveryAuthorities: recovery token -> the agent of a helper session
// whose process has started but is not published yet (or could not be torn
// down), with the id of the session that owns it. While an entry exists the
// process can be found and stopped by its token. Held by AppState, which also
// hands out this very table by its type among the managed state objects, so a
// reader can take it alone.
//
// An entry stored in the table always holds its agent. Taking an entry out
// gives a RecoveryAuthorityCheckout: dropped while it still holds the agent,
// it puts the entry back under its token (replacing whatever is there then);
// once the agent has been taken out of it for good, nothing goes back.
//
// Lock order: the innermost lock of the session side (after the live agents
// and the stop signals). Blocking and short: one map operation, never held
// across a wait, an emit, a file access or an agent's shutdown.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/agent_session.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

struct RecoveryAuthority {
  std::string owner_session_id;
  AgentHandle agent;
};

class RecoveryAuthorityCheckout;

class ProcessRecoveryAuthorities {
 public:
  using Table = std::unordered_map<std::string, RecoveryAuthority>;
  using Guard = sync::Guarded<Table>::Guard;

  // Stores the agent under a fresh random token (UUID text) and returns it.
  std::string register_authority(std::string owner_session_id, AgentHandle agent);
  // Takes the token's entry out; "Process recovery authority {token} is
  // unavailable" when there is none.
  Result<RecoveryAuthorityCheckout, std::string> take(std::string_view token);
  // Whether any entry belongs to the session (ids compared byte for byte).
  [[nodiscard]] bool owned_by(std::string_view session_id);
  // The tokens of the session's entries, in the table's order.
  [[nodiscard]] std::vector<std::string> tokens_of(std::string_view session_id);

  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

// An entry taken out of the table. Movable, not copyable.
class RecoveryAuthorityCheckout {
 public:
  RecoveryAuthorityCheckout(ProcessRecoveryAuthorities& registry, std::string token, RecoveryAuthority authority)
      : registry_(&registry), token_(std::move(token)), authority_(std::move(authority)) {}
  RecoveryAuthorityCheckout(RecoveryAuthorityCheckout&& other) noexcept;
  RecoveryAuthorityCheckout& operator=(RecoveryAuthorityCheckout&&) = delete;
  ~RecoveryAuthorityCheckout();

  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::string& owner_session_id() const { return authority_.owner_session_id; }

  // The agent, left in the checkout; "Recovery process lease is no longer
  // populated" once it was taken out.
  Result<AgentSession*, std::string> lease();
  // The agent taken out for good: dropping the checkout then returns nothing.
  Result<AgentHandle, std::string> take_lease();

 private:
  ProcessRecoveryAuthorities* registry_;  // null once moved from
  std::string token_;
  RecoveryAuthority authority_;
};

}  // namespace qz::agents
