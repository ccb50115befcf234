#include "commands/documentation/documentation_subsystem.hpp"

#include "commands/documentation/documentation_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {

ipc::Subsystem documentation_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;
  using Scope = documentation::DocumentationScope;

  ipc::Subsystem subsystem{.name = "documentation"};
  subsystem.commands = {
      command("documentation_get_workspace", &documentation_get_workspace, app_handle(), arg<Scope>("scope")),
      command("documentation_initialize", &documentation_initialize, app_handle(), arg<Scope>("scope")),
      command("documentation_reindex", &documentation_reindex, app_handle(), arg<Scope>("scope")),
      // The two reads scan the whole tree: off the bridge thread.
      blocking_command("documentation_read_document", &documentation_read_document, arg<Scope>("scope"),
                       arg<std::string>("documentId")),
      blocking_command("documentation_search", &documentation_search, arg<Scope>("scope"), arg<std::string>("query"),
                       optional_arg<documentation::DocumentationSearchFilters>("filters"),
                       optional_arg<std::uint64_t>("limit"), optional_arg<std::uint64_t>("offset")),
      command("documentation_create_document", &documentation_create_document, app_handle(), arg<Scope>("scope"),
              arg<documentation::DocumentationDocumentDraft>("draft")),
      command("documentation_save_document", &documentation_save_document, app_handle(), arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("content"), arg<std::string>("expectedRevision")),
      command("documentation_update_document_metadata", &documentation_update_document_metadata, app_handle(),
              arg<Scope>("scope"), arg<std::string>("documentId"),
              arg<documentation::DocumentationMetadataUpdate>("metadata"), arg<std::string>("expectedRevision")),
      command("documentation_move_document", &documentation_move_document, app_handle(), arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("newRelativePath"),
              arg<std::string>("expectedRevision")),
      command("documentation_archive_document", &documentation_archive_document, app_handle(), arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_restore_document", &documentation_restore_document, app_handle(), arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_delete_document", &documentation_delete_document, app_handle(), arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision"), arg<bool>("permanent")),
      command("documentation_apply_changes", &documentation_apply_changes, app_handle(), arg<Scope>("scope"),
              arg<documentation::DocumentationChangeSet>("request")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
