// The documentation commands. The arms that take the repository guard
// decode their arguments and call the documentation service; the read and
// the search touch no database and call their bodies off the bridge thread.

#include "commands/documentation/documentation_subsystem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "documentation/documentation_commands.hpp"
#include "documentation/documentation_service.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {
namespace documentation_detail {

using documentation::DocumentationScope;
using documentation::DocumentationService;
using OptionalCount = std::optional<std::uint64_t>;

// A free function without the service, which is why its registration below lists no service
// argument. The scope and the id are owned by this call, so the references passed on stay valid
// until the read returns.
auto read_document(DocumentationScope scope, std::string document_id) {
  return documentation::read_documentation_document(scope, document_id);
}

// The parameters stand in the order of the argument list registered for documentation_search:
// scope, query, filters, limit, offset. Limit and offset share one type, so exchanging them in
// just one of the two places would compile and page wrongly.
auto search(DocumentationScope scope, std::string query,
            std::optional<documentation::DocumentationSearchFilters> filters, OptionalCount limit,
            OptionalCount offset) {
  // Missing optionals are forwarded empty; no default is filled in on this side.
  return documentation::search_documentation_page(scope, query, filters, limit, offset);
}

}  // namespace documentation_detail

// Builds the table that ties each command name to its handler and to the arguments decoded for it.
// Building it runs no command. The quoted command names and argument keys are what callers send,
// so renaming one breaks them even though the code still compiles.
ipc::Subsystem documentation_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace documentation_detail;
  using Scope = documentation::DocumentationScope;

  // One description of the service is reused by the commands that need it, so they share the same
  // key and type.
  const auto service = state<DocumentationService>("documentation");
  ipc::Subsystem subsystem{.name = "documentation"};
  // Arguments are matched to handler parameters by position. Several commands take two or more
  // strings in a row, such as documentId and expectedRevision, so a new argument must be inserted
  // at the same place in both the handler and this list.
  subsystem.commands = {
      command("documentation_get_workspace", &DocumentationService::open_workspace, service, arg<Scope>("scope")),
      command("documentation_initialize", &DocumentationService::initialize_workspace, service, arg<Scope>("scope")),
      command("documentation_reindex", &DocumentationService::reindex_workspace, service, arg<Scope>("scope")),
      // The two reads scan the whole tree: off the bridge thread.
      blocking_command("documentation_read_document", &read_document, arg<Scope>("scope"),
                       arg<std::string>("documentId")),
      blocking_command("documentation_search", &search, arg<Scope>("scope"), arg<std::string>("query"),
                       optional_arg<documentation::DocumentationSearchFilters>("filters"),
                       optional_arg<std::uint64_t>("limit"), optional_arg<std::uint64_t>("offset")),
      command("documentation_create_document", &DocumentationService::create_document, service, arg<Scope>("scope"),
              arg<documentation::DocumentationDocumentDraft>("draft")),
      command("documentation_save_document", &DocumentationService::save_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("content"), arg<std::string>("expectedRevision")),
      command("documentation_update_document_metadata", &DocumentationService::update_document_metadata, service,
              arg<Scope>("scope"), arg<std::string>("documentId"),
              arg<documentation::DocumentationMetadataUpdate>("metadata"), arg<std::string>("expectedRevision")),
      command("documentation_move_document", &DocumentationService::move_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("newRelativePath"),
              arg<std::string>("expectedRevision")),
      command("documentation_archive_document", &DocumentationService::archive_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_restore_document", &DocumentationService::restore_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_delete_document", &DocumentationService::delete_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision"), arg<bool>("permanent")),
      command("documentation_apply_changes", &DocumentationService::apply_changes, service, arg<Scope>("scope"),
              arg<documentation::DocumentationChangeSet>("request")),
  };
  // Registers the service type that the commands above ask for through their service argument; the
  // read and the search would not need it.
  subsystem.state = {ipc::managed_service<DocumentationService>("DocumentationService")};
  return subsystem;
}

}  // namespace qz::subsystems
