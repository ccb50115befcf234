/*
 * Forwards each documentation command to the free function that carries it out, adding the address
 * of the one database the service was built on. The methods are plain functions rather than
 * coroutines: they hand back the Answer they receive without waiting for it or looking inside.
 * Their parameters are gone once they return, which is why arguments are moved on instead of being
 * lent to work that may still be pending.
 */
#include "documentation/documentation_service.hpp"

#include <utility>

namespace qz::documentation {

// Only a reference is kept, so the database must outlive the service and the work started through
// it.
DocumentationService::DocumentationService(storage::Database& database) : database_(database) {}

auto DocumentationService::open_workspace(DocumentationScope scope) -> Answer<DocumentationWorkspace> {
  return run_get_workspace(&database_, std::move(scope));
}

auto DocumentationService::initialize_workspace(DocumentationScope scope) -> Answer<DocumentationWorkspace> {
  return run_initialize(&database_, std::move(scope));
}

auto DocumentationService::reindex_workspace(DocumentationScope scope) -> Answer<DocumentationWorkspace> {
  return run_reindex(&database_, std::move(scope));
}

// Takes no expected revision, unlike the other single-document changes, because a new document has
// no earlier state to compare with.
auto DocumentationService::create_document(DocumentationScope scope, DocumentationDocumentDraft draft)
    -> Answer<DocumentationDocument> {
  return run_create_document(&database_, std::move(scope), std::move(draft));
}

// The content and the revision are both strings and sit side by side, so swapping them would still
// compile; keep the order when changing the signature.
auto DocumentationService::save_document(DocumentationScope scope, std::string document_id, std::string content,
                                         std::string expected_revision) -> Answer<DocumentationDocument> {
  return run_save_document(&database_, std::move(scope), std::move(document_id), std::move(content),
                           std::move(expected_revision));
}

auto DocumentationService::update_document_metadata(DocumentationScope scope, std::string document_id,
                                                    DocumentationMetadataUpdate metadata,
                                                    std::string expected_revision) -> Answer<DocumentationDocument> {
  return run_update_document_metadata(&database_, std::move(scope), std::move(document_id), std::move(metadata),
                                      std::move(expected_revision));
}

// The revision is that of the document at its present path, before the move.
auto DocumentationService::move_document(DocumentationScope scope, std::string document_id,
                                         std::string new_relative_path, std::string expected_revision)
    -> Answer<DocumentationDocument> {
  return run_move_document(&database_, std::move(scope), std::move(document_id), std::move(new_relative_path),
                           std::move(expected_revision));
}

auto DocumentationService::archive_document(DocumentationScope scope, std::string document_id,
                                            std::string expected_revision) -> Answer<DocumentationDocument> {
  return run_archive_document(&database_, std::move(scope), std::move(document_id), std::move(expected_revision));
}

auto DocumentationService::restore_document(DocumentationScope scope, std::string document_id,
                                            std::string expected_revision) -> Answer<DocumentationDocument> {
  return run_restore_document(&database_, std::move(scope), std::move(document_id), std::move(expected_revision));
}

// The permanent flag is passed on as it came; nothing here decides between the two kinds of
// deletion.
auto DocumentationService::delete_document(DocumentationScope scope, std::string document_id,
                                           std::string expected_revision, bool permanent) -> Answer<void> {
  return run_delete_document(&database_, std::move(scope), std::move(document_id), std::move(expected_revision),
                             permanent);
}

// The request goes over in one call, so the callee sees all its changes together and can treat
// them as a unit.
auto DocumentationService::apply_changes(DocumentationScope scope, DocumentationChangeSet request)
    -> Answer<DocumentationChangeSetResult> {
  return run_apply_changes(&database_, std::move(scope), std::move(request));
}

}  // namespace qz::documentation
