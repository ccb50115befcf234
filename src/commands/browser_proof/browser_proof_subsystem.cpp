// Browser proof, retired: the availability record, and the commands that
// would edit its data, run a proof or prepare the browser runtime. Each of
// those still takes its arguments as it always did, so a malformed call is
// told which argument is wrong, and then answers the retirement error.

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "storage/browser_proof/browser_proof_availability.hpp"

namespace qz::subsystems {
namespace browser_proof_detail {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using TextList = std::vector<std::string>;
using AnyValue = json::Value;

// The arguments were taken to be checked; their values are never used.
template <class... Args>
Result<void, std::string> retired(const Args&...) {
  return fail(std::string(storage::kBrowserProofRetiredMessage));
}

}  // namespace browser_proof_detail

ipc::Subsystem browser_proof_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using namespace browser_proof_detail;

  const auto project_path = arg<Text>("projectPath");
  ipc::Subsystem subsystem{.name = "browser_proof"};
  subsystem.commands = {
      command("get_browser_proof_availability", [] { return storage::BrowserProofAvailability{}; }),
      command("bp_check_gateway", &retired<>),
      command("bp_run_playwright_proof", &retired<Text, AnyValue>, project_path, arg<AnyValue>("options")),
      command("write_bp_schedules", &retired<Text, AnyValue>, project_path, arg<AnyValue>("schedules")),
      command("write_bp_catalogue", &retired<Text, AnyValue>, project_path, arg<AnyValue>("catalogue")),
      command("write_bp_environments", &retired<Text, AnyValue>, project_path, arg<AnyValue>("environments")),
      command("write_browser_proof_config", &retired<Text, AnyValue>, project_path, arg<AnyValue>("config")),
      command("bp_generate_playwright_spec", &retired<Text, Text>, project_path, arg<Text>("contractId")),
      command("bp_capture_page_inspection", &retired<Text, Text, Text>, project_path, arg<Text>("environmentId"),
              arg<Text>("route")),
      command("bp_write_journey_contract", &retired<Text, AnyValue>, project_path, arg<AnyValue>("contract")),
      command("bp_compile_journey_contract", &retired<Text, Text>, project_path, arg<Text>("itemId")),
      command("bp_run_playwright_discovery", &retired<Text, AnyValue>, project_path, arg<AnyValue>("options")),
      command("bp_run_playwright_smoke", &retired<Text, Text>, project_path, arg<Text>("environmentId")),
      command("bp_repair_playwright_runtime", &retired<Text>, project_path),
      command("bp_install_playwright_runtime", &retired<Text, AnyValue>, project_path, arg<AnyValue>("request")),
      command("bp_plan_playwright_install", &retired<Text, AnyValue, AnyValue>, project_path, arg<AnyValue>("mode"),
              arg<AnyValue>("browser")),
      command("bp_check_playwright_runtime", &retired<Text>, project_path),
      command("bp_detect_env_setup", &retired<Text>, project_path),
      command("bp_read_env_file_keys", &retired<Text, OptionalText>, project_path, optional_arg<Text>("fileName")),
      command("bp_changed_files_since", &retired<Text, OptionalText>, project_path, optional_arg<Text>("commit")),
      command("bp_compute_source_mtimes", &retired<Text, TextList>, project_path, arg<TextList>("files")),
      command("allocate_bp_finding_id", &retired<Text>, project_path),
      command("bp_bulk_dismiss_findings", &retired<Text, TextList, Text>, project_path, arg<TextList>("findingIds"),
              arg<Text>("reason")),
      command("write_bp_finding", &retired<Text, AnyValue>, project_path, arg<AnyValue>("finding")),
      command("write_bp_run", &retired<Text, AnyValue>, project_path, arg<AnyValue>("run")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
