#pragma once
// Whether a session's processes are proven gone: every published record of
// a kind a session owns, bound to the session or to none (a legacy record),
// is checked under the registry lock (so no registration lands between the
// scan and the answer). A bound record whose process still runs refuses with
// SessionStillOwnsProcess; a live unbound one, one that cannot be
// classified, an ended one whose owning instance lives on and has not
// retired it, and one of a newer build's kind refuse with
// SessionAbsenceUnverifiable; an unreadable record refuses with its error.
// Changes nothing. Blocking; callable from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "agents/process/ownership_store.hpp"
#include "core/result.hpp"

namespace qz::agents {

// The owner text is checked first like a session id (InvalidSessionId).
OwnershipResult<void> check_process_ownership_receipt(std::string_view owner);
OwnershipResult<void> check_process_ownership_receipt(const ProcessOwnershipContext& context, std::string_view owner);

// The check's failure as text; nothing when it succeeds.
[[nodiscard]] std::optional<std::string> ownership_check_text(std::string_view owner);

// The kinds a session's close stops in steps of their own after its agent
// (language servers, builds, then terminals and dev servers), each with its
// own proof: they are not the agent's to prove.
[[nodiscard]] bool stopped_after_the_agent(OwnedProcessKind kind);

// The same check and text over the session's records of every other kind.
[[nodiscard]] std::optional<std::string> agent_ownership_check_text(std::string_view owner);

// The provider-absence proof the orchestration's recoveries are given for a
// managed session: the check's failure behind "provider process absence is
// not proven: ".
Result<void, std::string> prove_provider_process_absent(std::string_view session_id);

}  // namespace qz::agents
