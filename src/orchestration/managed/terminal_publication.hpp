#pragma once
// The durable publication of a managed turn's terminal: a completed terminal
// is taken out of the session's turn state and, once its reported cost
// passes the provider usage check against the frozen route, written as the
// attempt's one attestation row, bound to its run, step, attempt and
// session. A terminal that cannot be attested (or whose cost cannot be
// accounted for) comes back as Failed with its owner, for the
// caller to terminalize as unattested usage. A session that is not
// registered, or not an agent turn, has nothing to publish. Blocking (the
// main database); no registry or turn lock is held while the store works.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {
class WriterMergesInFlight;
}

namespace qz::orchestration::managed {

struct NothingToPublish {};
struct TerminalPublished {};
struct UnattestedTerminal {
  OrchestrationAgentSessionOwner owner;
  std::string message;
};
using ManagedTerminalOutcome = std::variant<NothingToPublish, TerminalPublished, UnattestedTerminal>;

Result<ManagedTerminalOutcome, std::string> publish_managed_terminal(ManagedSessionRegistry& registry,
                                                                     storage::Database& database,
                                                                     std::string_view session_id);

// The store's record of usage that could not be attested (nothing for
// another outcome): "Failed to durably terminalize unattested managed usage:
// {cause}".
Result<std::vector<OrchestrationEvent>, std::string> terminalize_unattested_usage(
    storage::Database& database, WriterMergesInFlight& merges, const ManagedTerminalOutcome& outcome);

}  // namespace qz::orchestration::managed
