#pragma once
// The frame of the documentation commands: `DocumentationService` calls the
// asynchronous ones with the main database, the arms call the read and the
// search. An asynchronous command awaits the repository mutation guard for
// the scope's paths (refused while a supervised integration owns them), then
// runs its body on the blocking pool holding it; a changing command takes the
// documentation mutation lock there, resolves the root, performs its
// operation and rebuilds docu.json. The failure is the display text.
// get_workspace takes no mutation lock; read and search take neither.
// Without a database (the frame driven on its own) the guard has no
// recorded runs to ask.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

template <class T>
using Answer = boost::asio::awaitable<Result<T, std::string>>;

Answer<DocumentationWorkspace> run_get_workspace(storage::Database* database, DocumentationScope scope);
Answer<DocumentationWorkspace> run_initialize(storage::Database* database, DocumentationScope scope);
Answer<DocumentationWorkspace> run_reindex(storage::Database* database, DocumentationScope scope);
Answer<DocumentationDocument> run_create_document(storage::Database* database, DocumentationScope scope,
                                                  DocumentationDocumentDraft draft);
Answer<DocumentationDocument> run_save_document(storage::Database* database, DocumentationScope scope,
                                                std::string document_id, std::string content,
                                                std::string expected_revision);
Answer<DocumentationDocument> run_update_document_metadata(storage::Database* database, DocumentationScope scope,
                                                           std::string document_id, DocumentationMetadataUpdate update,
                                                           std::string expected_revision);
Answer<DocumentationDocument> run_move_document(storage::Database* database, DocumentationScope scope,
                                                std::string document_id, std::string new_relative_path,
                                                std::string expected_revision);
Answer<DocumentationDocument> run_archive_document(storage::Database* database, DocumentationScope scope,
                                                   std::string document_id, std::string expected_revision);
Answer<DocumentationDocument> run_restore_document(storage::Database* database, DocumentationScope scope,
                                                   std::string document_id, std::string expected_revision);
Answer<void> run_delete_document(storage::Database* database, DocumentationScope scope, std::string document_id,
                                 std::string expected_revision, bool permanent);
Answer<DocumentationChangeSetResult> run_apply_changes(storage::Database* database, DocumentationScope scope,
                                                       DocumentationChangeSet request);

// Blocking; no guard, no lock.
Result<DocumentationDocument, std::string> read_documentation_document(const DocumentationScope& scope,
                                                                       const std::string& document_id);
Result<DocumentationSearchPage, std::string> search_documentation_page(const DocumentationScope& scope,
                                                                       const std::string& query,
                                                                       const std::optional<DocumentationSearchFilters>& filters,
                                                                       std::optional<std::uint64_t> limit,
                                                                       std::optional<std::uint64_t> offset);

}  // namespace qz::documentation
