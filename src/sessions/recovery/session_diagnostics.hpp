#pragma once
// collect_session_diagnostics: one snapshot of what can hold a stuck session
// up (its agent process, the processes still owned for it, the git state of
// its checkout, the handover and merge-integration runs holding that
// checkout, the end of the application log), for the recovery panel.
// Changes nothing. Each registry is locked for one lookup or copy; the
// probes run on the blocking pool. A probe that cannot work leaves its
// fields empty and adds its sentence to `collectionWarnings`, in probe order.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "sessions/recovery/session_recovery_records.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// Fails only with "No session is registered with id {id}" (or when the
// probes' task does not finish).
boost::asio::awaitable<Result<sessions::SessionDiagnostics, std::string>> collect_session_diagnostics(
    agents::AppState& state, shell::ApplicationHandle app, std::string session_id);

}  // namespace qz::sessions
