#pragma once
// DocumentationService: what the documentation commands that take the
// repository mutation guard call, one service registered among the managed
// state objects and built on the open main database.
//
// The documentation folder (the spec writer under `spec_writer/` has its own
// arms): the records and their JSON forms (`documentation_records`), the
// failure kinds (`documentation_error`), the mutation lock, the field and
// path rules; `markdown/` the file format; the tree scan, the scan cache and
// the root resolution; the atomic writes and git capture
// (`file_primitives`), the reads and writes beneath the workspace root
// (`beneath_workspace`), `docu.json` and the workspace opening
// (`documentation_index`); the single-document operations, the change sets
// and what an interrupted write leaves; the search, the ranking shared with
// the prompt and the project context's evidence reader; the commands' frame
// (`documentation_commands`).
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. Its verbs meet only in the
// database and in the locks of the frame they call: the repository mutation
// guard of the scope's paths, then, on the blocking pool, the documentation
// mutation lock for the changing commands. Reading and searching touch no
// database and take neither lock; their arms call their bodies directly.
//
// The bodies run on the blocking pool under the guard; a job that does not
// complete answers its join failure's text, a refused operation its message.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "documentation/documentation_commands.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

class DocumentationService {
 public:
  explicit DocumentationService(storage::Database& database);
  DocumentationService(const DocumentationService&) = delete;
  DocumentationService& operator=(const DocumentationService&) = delete;

  // The workspace: opened as it is, initialized (created when missing) or
  // reindexed; the last two under the mutation lock.
  Answer<DocumentationWorkspace> open_workspace(DocumentationScope scope);
  Answer<DocumentationWorkspace> initialize_workspace(DocumentationScope scope);
  Answer<DocumentationWorkspace> reindex_workspace(DocumentationScope scope);

  // One document, each change checked against the revision the caller read.
  Answer<DocumentationDocument> create_document(DocumentationScope scope, DocumentationDocumentDraft draft);
  Answer<DocumentationDocument> save_document(DocumentationScope scope, std::string document_id, std::string content,
                                              std::string expected_revision);
  Answer<DocumentationDocument> update_document_metadata(DocumentationScope scope, std::string document_id,
                                                         DocumentationMetadataUpdate metadata,
                                                         std::string expected_revision);
  Answer<DocumentationDocument> move_document(DocumentationScope scope, std::string document_id,
                                              std::string new_relative_path, std::string expected_revision);
  Answer<DocumentationDocument> archive_document(DocumentationScope scope, std::string document_id,
                                                 std::string expected_revision);
  Answer<DocumentationDocument> restore_document(DocumentationScope scope, std::string document_id,
                                                 std::string expected_revision);
  Answer<void> delete_document(DocumentationScope scope, std::string document_id, std::string expected_revision,
                               bool permanent);

  // A change set applied whole or not at all.
  Answer<DocumentationChangeSetResult> apply_changes(DocumentationScope scope, DocumentationChangeSet request);

 private:
  storage::Database& database_;
};

}  // namespace qz::documentation
