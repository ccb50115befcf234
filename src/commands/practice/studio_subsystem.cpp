// The practice studio: cabinets, clients, cases and their documents. Every
// body works on the cabinet's files, so each runs on the blocking pool.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/periodic_task.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_export.hpp"
#include "practice/client_operations.hpp"
#include "practice/document_generation.hpp"
#include "practice/document_history.hpp"
#include "practice/folder_import.hpp"
#include "practice/inbox_actions.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "practice/jobs/job_scheduler.hpp"
#include "practice/templates.hpp"
#include "practice/vault_backups.hpp"
#include "practice/vault_maintenance.hpp"

namespace qz::subsystems {

ipc::Subsystem studio_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  const auto root = arg<std::string>("cabinetRoot");
  const auto client = arg<std::string>("clientName");
  const auto slug = arg<std::string>("caseSlug");
  const auto file_name = arg<std::string>("fileName");
  const auto folder = arg<std::string>("folderName");
  // Where a backup or restore records the folders it makes beside its target.
  const auto paths = state<platform::AppPaths>("paths");

  ipc::Subsystem subsystem{.name = "studio"};
  subsystem.commands = {
      blocking_command("studio_create_cabinet", &practice::create_cabinet, arg<std::string>("parentPath"),
                       arg<std::string>("name"), arg<std::string>("practiceLocale")),
      blocking_command("studio_load_cabinet", &practice::load_cabinet, root),
      blocking_command("studio_update_cabinet_portal", &practice::update_cabinet_portal, root,
                       optional_arg<std::string>("portalUrl")),
      blocking_command("studio_list_clients", &practice::list_clients, root),
      blocking_command("studio_create_client", &practice::create_client, root, arg<std::string>("name")),
      blocking_command("studio_get_client", &practice::get_client, root, client),
      blocking_command("studio_update_client", &practice::update_client, root, client,
                       arg<practice::ClientPatch>("patch")),
      blocking_command("studio_export_client_zip", &practice::export_client_zip, root, folder,
                       arg<std::string>("destPath")),
      blocking_command("studio_list_documents", &practice::list_documents, root, client),
      blocking_command("studio_list_cases", &practice::list_cases, root, client),
      blocking_command("studio_create_case", &practice::create_case, root, client, optional_arg<std::string>("number")),
      blocking_command("studio_get_case", &practice::get_case, root, client, slug),
      blocking_command("studio_update_case", &practice::update_case, root, client, slug,
                       arg<practice::CasePatch>("patch")),
      blocking_command("studio_list_templates", &practice::list_templates, root),
      blocking_command("studio_add_template", &practice::add_template, root, arg<std::string>("srcPath"),
                       arg<std::string>("destName")),
      blocking_command("studio_delete_template", &practice::delete_template, root, arg<std::string>("name")),
      blocking_command("studio_scan_placeholders", &practice::scan_placeholders, root, arg<std::string>("name")),
      blocking_command("studio_generate_document", &practice::generate_document, root, client,
                       optional_arg<std::string>("caseSlug"), arg<std::string>("templateName"),
                       optional_arg<std::map<std::string, std::string>>("extraFields")),
      blocking_command("studio_list_history", &practice::list_document_history, root, client, file_name),
      blocking_command("studio_save_version", &practice::save_document_version, root, client, file_name,
                       arg<std::string>("label")),
      blocking_command("studio_restore_version", &practice::restore_document_version, root, client, file_name,
                       arg<std::string>("versionId")),
      blocking_command("studio_run_backup", &practice::run_backup, paths, root, arg<std::string>("backupRoot")),
      blocking_command("studio_list_backups", &practice::list_backups, arg<std::string>("backupRoot")),
      blocking_command("studio_restore_backup", &practice::restore_backup, paths, root,
                       arg<std::string>("backupPath")),
      blocking_command("studio_list_trashed", &practice::list_trashed_fiches, root),
      blocking_command("studio_archive_client", &practice::archive_client, root, folder, arg<bool>("archived")),
      blocking_command("studio_trash_client", &practice::trash_client, root, folder),
      blocking_command("studio_restore_trashed", &practice::restore_trashed_client, root, folder),
      blocking_command("studio_ignore_folder", &practice::ignore_folder, root, arg<std::string>("folderPath")),
      blocking_command("studio_ensure_research", &practice::ensure_research_folder, root),
      blocking_command("studio_list_inbox", &practice::read_inbox_json, root),
      blocking_command("studio_ack_inbox", &practice::ack_inbox_item, root, arg<std::string>("id")),
      blocking_command("studio_dismiss_inbox", &practice::dismiss_inbox_item, root, arg<std::string>("id")),
      blocking_command("studio_accept_new_case", &practice::accept_new_case, root, arg<std::string>("id")),
      blocking_command("studio_accept_folder_client", &practice::accept_folder_client, root, arg<std::string>("id")),
      blocking_command("studio_import_folder", &practice::import_client_folder, root, arg<std::string>("folderPath")),
      blocking_command("studio_import_parent", &practice::import_parent_folder, root, arg<std::string>("parentPath")),
      blocking_command("studio_propose_clients", &practice::propose_client_folders, root),
      blocking_command("studio_watch_cabinet", &practice::watch_cabinet, root),
      ipc::command("studio_run_jobs", &practice::run_jobs_on_demand, ipc::app_handle(), root, arg<std::string>("scope"),
                   optional_arg<std::string>("jobId"), optional_arg<std::string>("clientName"),
                   optional_arg<std::string>("caseSlug")),
      blocking_command("studio_list_jobs", &practice::list_jobs, root),
      blocking_command("studio_set_job_enabled", &practice::set_job_enabled, root, arg<std::string>("jobId"),
                       arg<bool>("enabled")),
  };
  subsystem.setup = {
      ipc::SetupStep{.name = "manage_studio_jobs_state",
                     .run = [](const ipc::SetupContext& context) {
                       context.app.state().manage(std::make_shared<practice::StudioJobsState>());
                     }},
      ipc::start_periodic_task("run_studio_job_scheduler", [](shell::ApplicationHandle app) {
        return practice::run_studio_job_scheduler(std::move(app));
      }),
  };
  return subsystem;
}

}  // namespace qz::subsystems
