/*
 * Forwards documentation requests to the documentation code. Commands that take the application
 * handle look up the database in the shared state, await the matching run_ function and return its
 * Result unchanged. The read and the search need no database and call straight through on the
 * caller's thread. Arguments are not checked and no state is kept here, so any validation,
 * revision comparison or error text comes from the called functions.
 */
#include "commands/documentation/documentation_commands.hpp"

#include "agents/app_state.hpp"
#include "documentation/documentation_commands.hpp"

namespace qz::commands {
namespace {

using namespace documentation;

// Looks the state up afresh on each call and returns a borrowed pointer, so the caller must not
// delete it. The result is null both when try_get finds no AppState and when its database pointer
// is empty; the commands below pass that null on as it is, leaving the answer to the run_
// functions.
storage::Database* database_of(shell::ApplicationHandle& app) {
  const auto* state = app.state().try_get<agents::AppState>();
  return state != nullptr ? state->database.get() : nullptr;
}

}  // namespace

// The handle and the scope are taken by value, so they live in the coroutine frame for the whole
// wait; references could dangle by then. An asio awaitable starts only when it is awaited, so the
// database is looked up at that point and not when the function is called.
DocumentationAnswer<DocumentationWorkspace> documentation_get_workspace(shell::ApplicationHandle app,
                                                                        DocumentationScope scope) {
  co_return co_await run_get_workspace(database_of(app), std::move(scope));
}

DocumentationAnswer<DocumentationWorkspace> documentation_initialize(shell::ApplicationHandle app,
                                                                     DocumentationScope scope) {
  co_return co_await run_initialize(database_of(app), std::move(scope));
}

DocumentationAnswer<DocumentationWorkspace> documentation_reindex(shell::ApplicationHandle app,
                                                                  DocumentationScope scope) {
  co_return co_await run_reindex(database_of(app), std::move(scope));
}

// An ordinary function, not a coroutine: it runs to the end on the calling thread, so a caller
// that must not block has to move the call to another thread itself.
Result<DocumentationDocument, std::string> documentation_read_document(DocumentationScope scope,
                                                                       std::string document_id) {
  return read_documentation_document(scope, document_id);
}

// Absent filters, limit and offset travel on as empty optionals, so their defaults are settled in
// search_documentation_page and not here.
Result<DocumentationSearchPage, std::string> documentation_search(DocumentationScope scope, std::string query,
                                                                  std::optional<DocumentationSearchFilters> filters,
                                                                  std::optional<std::uint64_t> limit,
                                                                  std::optional<std::uint64_t> offset) {
  return search_documentation_page(scope, query, filters, limit, offset);
}

// Unlike the other single-document writes, this one takes no expected revision.
DocumentationAnswer<DocumentationDocument> documentation_create_document(shell::ApplicationHandle app,
                                                                         DocumentationScope scope,
                                                                         DocumentationDocumentDraft draft) {
  co_return co_await run_create_document(database_of(app), std::move(scope), std::move(draft));
}

// The id, the content and the expected revision are all strings, so swapping two of them still
// compiles; keep the order equal to that of run_save_document.
DocumentationAnswer<DocumentationDocument> documentation_save_document(shell::ApplicationHandle app,
                                                                       DocumentationScope scope,
                                                                       std::string document_id, std::string content,
                                                                       std::string expected_revision) {
  co_return co_await run_save_document(database_of(app), std::move(scope), std::move(document_id), std::move(content),
                                       std::move(expected_revision));
}

DocumentationAnswer<DocumentationDocument> documentation_update_document_metadata(
    shell::ApplicationHandle app, DocumentationScope scope, std::string document_id,
    DocumentationMetadataUpdate metadata, std::string expected_revision) {
  co_return co_await run_update_document_metadata(database_of(app), std::move(scope), std::move(document_id),
                                                  std::move(metadata), std::move(expected_revision));
}

DocumentationAnswer<DocumentationDocument> documentation_move_document(shell::ApplicationHandle app,
                                                                       DocumentationScope scope,
                                                                       std::string document_id,
                                                                       std::string new_relative_path,
                                                                       std::string expected_revision) {
  co_return co_await run_move_document(database_of(app), std::move(scope), std::move(document_id),
                                       std::move(new_relative_path), std::move(expected_revision));
}

// Has the same signature as documentation_restore_document, so calling one in place of the other
// would go unnoticed by the compiler.
DocumentationAnswer<DocumentationDocument> documentation_archive_document(shell::ApplicationHandle app,
                                                                          DocumentationScope scope,
                                                                          std::string document_id,
                                                                          std::string expected_revision) {
  co_return co_await run_archive_document(database_of(app), std::move(scope), std::move(document_id),
                                          std::move(expected_revision));
}

DocumentationAnswer<DocumentationDocument> documentation_restore_document(shell::ApplicationHandle app,
                                                                          DocumentationScope scope,
                                                                          std::string document_id,
                                                                          std::string expected_revision) {
  co_return co_await run_restore_document(database_of(app), std::move(scope), std::move(document_id),
                                          std::move(expected_revision));
}

// Success carries no value, only the absence of an error text. The permanent flag has no default,
// so each caller has to decide it.
DocumentationAnswer<void> documentation_delete_document(shell::ApplicationHandle app, DocumentationScope scope,
                                                        std::string document_id, std::string expected_revision,
                                                        bool permanent) {
  co_return co_await run_delete_document(database_of(app), std::move(scope), std::move(document_id),
                                         std::move(expected_revision), permanent);
}

// The whole set goes over in one call instead of a loop over the commands above, so
// run_apply_changes alone decides how its parts are carried out and reported.
DocumentationAnswer<DocumentationChangeSetResult> documentation_apply_changes(shell::ApplicationHandle app,
                                                                              DocumentationScope scope,
                                                                              DocumentationChangeSet request) {
  co_return co_await run_apply_changes(database_of(app), std::move(scope), std::move(request));
}

}  // namespace qz::commands
