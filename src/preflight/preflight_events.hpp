#pragma once
// The preflight events, broadcast to every window; a payload that cannot be
// delivered is dropped without a word to the caller.

#include <string_view>

#include "platform/shell/application_handle.hpp"
#include "preflight/preflight_records.hpp"

namespace qz::preflight {

inline constexpr std::string_view kVerificationStartedEvent = "preflight:verification_started";
inline constexpr std::string_view kInstallerProgressEvent = "preflight:installer_progress";

void emit_verification_started(const shell::ApplicationHandle& app, std::string_view project_id,
                               std::string_view capability_id);
void emit_verification_complete(const shell::ApplicationHandle& app, const PreflightCapabilityStatus& status);
void emit_detection_hit(const shell::ApplicationHandle& app, std::string_view project_id,
                        const PreflightDetectionHit& hit);
void emit_installer_progress(const shell::ApplicationHandle& app, std::string_view project_id,
                             std::string_view capability_id, std::string_view line, std::string_view stream);
void emit_all_complete(const shell::ApplicationHandle& app, std::string_view project_id,
                       const PreflightStatusSummary& status);

}  // namespace qz::preflight
