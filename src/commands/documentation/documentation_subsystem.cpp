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

auto get_workspace(DocumentationService& service, DocumentationScope scope) {
  return service.open_workspace(std::move(scope));
}

auto initialize(DocumentationService& service, DocumentationScope scope) {
  return service.initialize_workspace(std::move(scope));
}

auto reindex(DocumentationService& service, DocumentationScope scope) {
  return service.reindex_workspace(std::move(scope));
}

auto read_document(DocumentationScope scope, std::string document_id) {
  return documentation::read_documentation_document(scope, document_id);
}

auto search(DocumentationScope scope, std::string query,
            std::optional<documentation::DocumentationSearchFilters> filters, OptionalCount limit,
            OptionalCount offset) {
  return documentation::search_documentation_page(scope, query, filters, limit, offset);
}

auto create_document(DocumentationService& service, DocumentationScope scope,
                     documentation::DocumentationDocumentDraft draft) {
  return service.create_document(std::move(scope), std::move(draft));
}

auto save_document(DocumentationService& service, DocumentationScope scope, std::string document_id,
                   std::string content, std::string expected_revision) {
  return service.save_document(std::move(scope), std::move(document_id), std::move(content),
                               std::move(expected_revision));
}

auto update_document_metadata(DocumentationService& service, DocumentationScope scope, std::string document_id,
                              documentation::DocumentationMetadataUpdate metadata, std::string expected_revision) {
  return service.update_document_metadata(std::move(scope), std::move(document_id), std::move(metadata),
                                          std::move(expected_revision));
}

auto move_document(DocumentationService& service, DocumentationScope scope, std::string document_id,
                   std::string new_relative_path, std::string expected_revision) {
  return service.move_document(std::move(scope), std::move(document_id), std::move(new_relative_path),
                               std::move(expected_revision));
}

auto archive_document(DocumentationService& service, DocumentationScope scope, std::string document_id,
                      std::string expected_revision) {
  return service.archive_document(std::move(scope), std::move(document_id), std::move(expected_revision));
}

auto restore_document(DocumentationService& service, DocumentationScope scope, std::string document_id,
                      std::string expected_revision) {
  return service.restore_document(std::move(scope), std::move(document_id), std::move(expected_revision));
}

auto delete_document(DocumentationService& service, DocumentationScope scope, std::string document_id,
                     std::string expected_revision, bool permanent) {
  return service.delete_document(std::move(scope), std::move(document_id), std::move(expected_revision), permanent);
}

auto apply_changes(DocumentationService& service, DocumentationScope scope,
                   documentation::DocumentationChangeSet request) {
  return service.apply_changes(std::move(scope), std::move(request));
}

}  // namespace documentation_detail

ipc::Subsystem documentation_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace documentation_detail;
  using Scope = documentation::DocumentationScope;

  const auto service = state<DocumentationService>("documentation");
  ipc::Subsystem subsystem{.name = "documentation"};
  subsystem.commands = {
      command("documentation_get_workspace", &get_workspace, service, arg<Scope>("scope")),
      command("documentation_initialize", &initialize, service, arg<Scope>("scope")),
      command("documentation_reindex", &reindex, service, arg<Scope>("scope")),
      // The two reads scan the whole tree: off the bridge thread.
      blocking_command("documentation_read_document", &read_document, arg<Scope>("scope"),
                       arg<std::string>("documentId")),
      blocking_command("documentation_search", &search, arg<Scope>("scope"), arg<std::string>("query"),
                       optional_arg<documentation::DocumentationSearchFilters>("filters"),
                       optional_arg<std::uint64_t>("limit"), optional_arg<std::uint64_t>("offset")),
      command("documentation_create_document", &create_document, service, arg<Scope>("scope"),
              arg<documentation::DocumentationDocumentDraft>("draft")),
      command("documentation_save_document", &save_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("content"), arg<std::string>("expectedRevision")),
      command("documentation_update_document_metadata", &update_document_metadata, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<documentation::DocumentationMetadataUpdate>("metadata"),
              arg<std::string>("expectedRevision")),
      command("documentation_move_document", &move_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("newRelativePath"),
              arg<std::string>("expectedRevision")),
      command("documentation_archive_document", &archive_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_restore_document", &restore_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision")),
      command("documentation_delete_document", &delete_document, service, arg<Scope>("scope"),
              arg<std::string>("documentId"), arg<std::string>("expectedRevision"), arg<bool>("permanent")),
      command("documentation_apply_changes", &apply_changes, service, arg<Scope>("scope"),
              arg<documentation::DocumentationChangeSet>("request")),
  };
  subsystem.state = {ipc::managed_service<DocumentationService>(94, "DocumentationService")};
  return subsystem;
}

}  // namespace qz::subsystems
