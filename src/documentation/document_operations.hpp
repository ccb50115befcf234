#pragma once
// The single-document operations behind the commands, each given the
// resolved root: create, save the body, replace the metadata, move inside
// the category, archive, restore and delete for good. Every change of an
// existing document is checked against the revision the caller last saw,
// against the scan and again against the bytes on disk just before the
// write. Relocations create the new file first and remove the old one
// second, removing the new one again when that fails. Blocking; callers
// hold the documentation mutation lock.

#include <string_view>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"
#include "documentation/documentation_root.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {

// Initialises the root first (folders, README.md, .gitignore), then checks
// the draft: a file in the category folder named from the title, or at the
// draft's path inside that folder; never replaces a file.
DocResult<DocumentationDocument> create_document(const documentation::DocumentationRoot& root,
                                                 const DocumentationDocumentDraft& draft);
DocResult<DocumentationDocument> save_document_content(const documentation::DocumentationRoot& root,
                                                       std::string_view document_id, std::string_view content,
                                                       std::string_view expected_revision);
DocResult<DocumentationDocument> update_document_metadata(const documentation::DocumentationRoot& root,
                                                          std::string_view document_id,
                                                          const DocumentationMetadataUpdate& update,
                                                          std::string_view expected_revision);
DocResult<DocumentationDocument> move_document(const documentation::DocumentationRoot& root,
                                               std::string_view document_id, std::string_view new_relative_path,
                                               std::string_view expected_revision);
DocResult<DocumentationDocument> archive_document(const documentation::DocumentationRoot& root,
                                                  std::string_view document_id, std::string_view expected_revision);
DocResult<DocumentationDocument> restore_document(const documentation::DocumentationRoot& root,
                                                  std::string_view document_id, std::string_view expected_revision);
// Only an archived document whose file lies below archive/.
DocResult<void> delete_document(const documentation::DocumentationRoot& root, std::string_view document_id,
                                std::string_view expected_revision, bool permanent);

}  // namespace qz::documentation
