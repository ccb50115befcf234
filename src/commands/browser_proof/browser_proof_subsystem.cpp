// Browser proof, retired: the availability record, the commands that read
// what earlier versions stored, and the commands that would edit that data,
// run a proof or prepare the browser runtime. Each of the last still takes
// its arguments as it always did, so a malformed call is told which argument
// is wrong, and then answers the retirement error. File reads run on the
// blocking pool; the two lists call the browser-proof service, whose database
// work runs there.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser_proof/browser_proof_availability.hpp"
#include "browser_proof/browser_proof_service.hpp"
#include "browser_proof/run_registry.hpp"
#include "browser_proof/store/evidence_files.hpp"
#include "browser_proof/store/evidence_report.hpp"
#include "browser_proof/store/stored_lists.hpp"
#include "browser_proof/store/stored_records.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {
namespace browser_proof_detail {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using TextList = std::vector<std::string>;
using AnyValue = json::Value;

// The arguments were taken to be checked; their values are never used.
template <class... Args>
Result<void, std::string> retired(const Args&...) {
  // The types in Args only shape the signature, and so what the command layer decodes:
  // retired<Text, AnyValue> takes a path and any JSON value, retired<> takes nothing. Whatever
  // arrives, the result is an error.
  return fail(std::string(browser_proof::kBrowserProofRetiredMessage));
}

// The readers from here on are synchronous and may wait for the disk, so they are registered with
// blocking_command and not with command. The three texts have one type, so their order must match
// the table: project, run, then relative path.
Result<std::string, std::string> read_image(const Text& project_path, const Text& run_id, const Text& rel_path) {
  return browser_proof::read_evidence_image(project_path, run_id, rel_path);
}

// Has the same signature as read_image, so exchanging the two in the table would compile; only the
// command name tells them apart.
Result<std::string, std::string> read_artifact(const Text& project_path, const Text& run_id, const Text& rel_path) {
  return browser_proof::read_evidence_artifact(project_path, run_id, rel_path);
}

// There is no error channel here: when no run id is found, the answer is an empty optional, and a
// caller cannot learn why.
std::optional<std::string> latest_report_run_id(const Text& project_path) {
  return browser_proof::find_latest_report_run_id(project_path);
}

Result<std::string, std::string> read_log(const Text& project_path, const Text& log_id) {
  return browser_proof::read_install_log(project_path, log_id);
}

// Three outcomes are kept apart: an error, a success without a config, and a success with one.
// Flattening the optional would merge two of them.
Result<std::optional<browser_proof::BpBrowserProofConfig>, std::string> read_config(const Text& project_path) {
  return browser_proof::read_bp_config(project_path);
}

// Unlike read_config there is no optional, so having no schedules can only show as an empty list
// or as an error. The same holds for the catalogue and the environments.
Result<std::vector<browser_proof::BpSchedule>, std::string> read_schedules(const Text& project_path) {
  return browser_proof::read_bp_schedules(project_path);
}

Result<std::vector<browser_proof::BpCatalogueItem>, std::string> read_catalogue(const Text& project_path) {
  return browser_proof::read_bp_catalogue(project_path);
}

Result<std::vector<browser_proof::BpEnvironment>, std::string> read_environments(const Text& project_path) {
  return browser_proof::read_bp_environments(project_path);
}

// A success always carries a contract, so an id for which none can be produced has to come back as
// an error.
Result<browser_proof::BpJourneyContract, std::string> read_contract(const Text& project_path, const Text& contract_id) {
  return browser_proof::read_bp_journey_contract(project_path, contract_id);
}

// Here the optional lets a run without a report be a success with an empty value, while read_run
// has only a run or an error to give for the same id.
Result<std::optional<browser_proof::BpEvidenceReport>, std::string> read_evidence_report(const Text& project_path,
                                                                                         const Text& run_id) {
  return browser_proof::read_bp_evidence_report(project_path, run_id);
}

Result<browser_proof::BpRun, std::string> read_run(const Text& project_path, const Text& run_id) {
  return browser_proof::read_bp_run(project_path, run_id);
}

// Takes the finding's own id and not a run id, although both are plain text and would compile in
// each other's place.
Result<browser_proof::BpFinding, std::string> read_finding(const Text& project_path, const Text& id) {
  return browser_proof::read_bp_finding(project_path, id);
}

}  // namespace browser_proof_detail

// The table holds three kinds of entries: service and registry methods, which receive their object
// through state as the first argument; file readers on the blocking pool; and retired commands,
// which do no work and so need no pool.
ipc::Subsystem browser_proof_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using namespace browser_proof_detail;

  using ipc::state;
  // Shared by nearly all entries, so the argument's name is written once; changing it here renames
  // it for every command that uses it.
  const auto project_path = arg<Text>("projectPath");
  const auto run_id = arg<Text>("runId");
  // The variable has the same name as the namespace. The browser_proof:: prefixes further down
  // still mean the namespace, because C++ ignores variables when it looks up a name before the
  // double colon.
  const auto browser_proof = state<browser_proof::BrowserProofService>("browserProof");
  ipc::Subsystem subsystem{.name = "browser_proof"};
  // For a retired command the template types must agree with the listed arguments one by one, with
  // OptionalText paired with optional_arg. So bp_read_env_file_keys without a fileName still
  // decodes and gets the retirement error. An AnyValue argument such as options is not checked for
  // its shape. The cancel entry is not retired: it calls the run registry with the run id alone
  // and needs no project path.
  subsystem.commands = {
      command("get_browser_proof_availability", [] { return browser_proof::BrowserProofAvailability{}; }),
      command("list_bp_runs", &browser_proof::BrowserProofService::list_runs, browser_proof, project_path),
      command("list_bp_findings", &browser_proof::BrowserProofService::list_findings, browser_proof, project_path),
      blocking_command("bp_read_evidence_image", &read_image, project_path, run_id, arg<Text>("relPath")),
      blocking_command("read_bp_evidence_artifact", &read_artifact, project_path, run_id, arg<Text>("relPath")),
      blocking_command("read_browser_proof_config", &read_config, project_path),
      blocking_command("read_bp_schedules", &read_schedules, project_path),
      blocking_command("read_bp_catalogue", &read_catalogue, project_path),
      blocking_command("read_bp_environments", &read_environments, project_path),
      blocking_command("bp_read_journey_contract", &read_contract, project_path, arg<Text>("contractId")),
      blocking_command("read_bp_evidence_report", &read_evidence_report, project_path, run_id),
      blocking_command("read_bp_run", &read_run, project_path, run_id),
      blocking_command("bp_cancel_playwright_proof", &browser_proof::BrowserProofRunRegistry::cancel,
                       state<browser_proof::BrowserProofRunRegistry>("browserProofRuns"), run_id),
      blocking_command("read_bp_finding", &read_finding, project_path, arg<Text>("id")),
      blocking_command("bp_find_latest_report_run_id", &latest_report_run_id, project_path),
      blocking_command("bp_read_playwright_install_log", &read_log, project_path, arg<Text>("logId")),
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
  // Registers the two objects the table asks for through state: the registry for
  // bp_cancel_playwright_proof and the service for list_bp_runs and list_bp_findings. The
  // remaining commands work from their arguments alone, so they need nothing registered here.
  subsystem.state = {ipc::managed_state<browser_proof::BrowserProofRunRegistry>("BrowserProofRunRegistry"),
                     ipc::managed_service<browser_proof::BrowserProofService>("BrowserProofService")};
  return subsystem;
}

}  // namespace qz::subsystems
