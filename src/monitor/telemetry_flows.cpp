/*
 * Writes a new project's telemetry files and then has its attachments ignored by git; a telemetry
 * error returns early, so the second step runs only after the first succeeds.
 */
#include "monitor/telemetry_flows.hpp"

#include "composer/attachment_store.hpp"
#include "monitor/telemetry/telemetry_project.hpp"

namespace qz::monitor {

Result<void, std::string> bootstrap_telemetry_files(const std::string& project_path,
                                                    std::optional<std::uint16_t> receiver_port,
                                                    const std::filesystem::path& secrets_store) {
  QZ_TRY_VOID(monitor::telemetry::bootstrap_project_telemetry(project_path, receiver_port, secrets_store));
  composer::ensure_attachments_gitignored(project_path);
  return {};
}

}  // namespace qz::monitor
