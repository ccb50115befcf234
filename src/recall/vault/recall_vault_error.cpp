/*
 * Turns vault errors into text and wraps lower-level errors as vault errors. The factories store
 * the bare message, and display adds the prefix for its kind, so a message passed in should not
 * carry that prefix already.
 */
#include "recall/vault/recall_vault_error.hpp"

#include "storage/sql_error.hpp"

namespace qz::recall {

std::string RecallVaultError::display() const {
  switch (kind) {
    case Kind::kInvalidVaultPath: return "vault path is invalid or not accessible: " + detail;
    case Kind::kIo: return "io error: " + detail;
    // The one kind whose text uses path; the factories below leave path empty.
    case Kind::kMarkdownParse: return "markdown parse error in " + path + ": " + detail;
    case Kind::kYamlFrontMatter: return "yaml frontmatter parse error: " + detail;
    case Kind::kDatabase: return "database error: " + detail;
    case Kind::kNoteNotFound: return "note not found: " + detail;
    case Kind::kConfig: return "config error: " + detail;
  }
  // Reached only when kind holds a value outside the listed cases.
  return detail;
}

RecallVaultError recall_config_error(std::string message) {
  return RecallVaultError{.kind = RecallVaultError::Kind::kConfig, .detail = std::move(message), .path = {}};
}

RecallVaultError vault_error_from_sqlite(const storage::SqlError& error) {
  return RecallVaultError{.kind = RecallVaultError::Kind::kDatabase, .detail = error.message, .path = {}};
}

// The I/O error is rendered to text here, so its structure is not kept.
RecallVaultError vault_error_from_io(const IoError& error) {
  return RecallVaultError{.kind = RecallVaultError::Kind::kIo, .detail = error.display(), .path = {}};
}

}  // namespace qz::recall
