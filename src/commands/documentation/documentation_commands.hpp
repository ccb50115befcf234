/*
 * Declares the documentation operations in two shapes. Functions that take the application handle
 * return an awaitable, which does nothing until it is awaited; the read and the search take no
 * handle and answer synchronously on the caller's thread. Changes to one existing document name it
 * by id and carry the revision the caller expects. Parameters are by value throughout, because a
 * coroutine's arguments must outlast its suspensions.
 */
#pragma once
// The documentation commands: the shared state's database handed to the
// documentation frame, which answers with the record or the message text.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "documentation/documentation_records.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {

// Failures are ordinary values, so a caller has to test the Result after awaiting. With T as void,
// success carries nothing, as in documentation_delete_document.
template <class T>
using DocumentationAnswer = boost::asio::awaitable<Result<T, std::string>>;

DocumentationAnswer<documentation::DocumentationWorkspace> documentation_get_workspace(
    shell::ApplicationHandle app, documentation::DocumentationScope scope);
DocumentationAnswer<documentation::DocumentationWorkspace> documentation_initialize(
    shell::ApplicationHandle app, documentation::DocumentationScope scope);
DocumentationAnswer<documentation::DocumentationWorkspace> documentation_reindex(
    shell::ApplicationHandle app, documentation::DocumentationScope scope);
// Blocks the calling thread until the document is read; there is no awaitable to hand the wait to.
Result<documentation::DocumentationDocument, std::string> documentation_read_document(
    documentation::DocumentationScope scope, std::string document_id);
// Each of the three optionals may be left out independently, for example a limit without an
// offset.
Result<documentation::DocumentationSearchPage, std::string> documentation_search(
    documentation::DocumentationScope scope, std::string query,
    std::optional<documentation::DocumentationSearchFilters> filters, std::optional<std::uint64_t> limit,
    std::optional<std::uint64_t> offset);
DocumentationAnswer<documentation::DocumentationDocument> documentation_create_document(
    shell::ApplicationHandle app, documentation::DocumentationScope scope,
    documentation::DocumentationDocumentDraft draft);
// Replaces content only; metadata and the path have their own commands below, each with its own
// expected revision.
DocumentationAnswer<documentation::DocumentationDocument> documentation_save_document(
    shell::ApplicationHandle app, documentation::DocumentationScope scope, std::string document_id, std::string content,
    std::string expected_revision);
DocumentationAnswer<documentation::DocumentationDocument> documentation_update_document_metadata(
    shell::ApplicationHandle app, documentation::DocumentationScope scope, std::string document_id,
    documentation::DocumentationMetadataUpdate metadata, std::string expected_revision);
DocumentationAnswer<documentation::DocumentationDocument> documentation_move_document(
    shell::ApplicationHandle app, documentation::DocumentationScope scope, std::string document_id,
    std::string new_relative_path, std::string expected_revision);
DocumentationAnswer<documentation::DocumentationDocument> documentation_archive_document(
    shell::ApplicationHandle app, documentation::DocumentationScope scope, std::string document_id,
    std::string expected_revision);
DocumentationAnswer<documentation::DocumentationDocument> documentation_restore_document(
    shell::ApplicationHandle app, documentation::DocumentationScope scope, std::string document_id,
    std::string expected_revision);
DocumentationAnswer<void> documentation_delete_document(shell::ApplicationHandle app,
                                                        documentation::DocumentationScope scope,
                                                        std::string document_id, std::string expected_revision,
                                                        bool permanent);
// The expected revision is not a separate parameter here, unlike in the single-document changes
// above.
DocumentationAnswer<documentation::DocumentationChangeSetResult> documentation_apply_changes(
    shell::ApplicationHandle app, documentation::DocumentationScope scope,
    documentation::DocumentationChangeSet request);

}  // namespace qz::commands
