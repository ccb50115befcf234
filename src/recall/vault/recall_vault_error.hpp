#pragma once
// The error of the recall vault layer; its display text is what the recall
// commands answer.

#include <cstdint>
#include <string>

#include "core/io_error.hpp"

namespace qz::storage {
struct SqlError;
}

namespace qz::recall {

struct RecallVaultError {
  enum class Kind : std::uint8_t { kInvalidVaultPath, kIo, kMarkdownParse, kYamlFrontMatter, kDatabase, kNoteNotFound, kConfig };
  Kind kind = Kind::kDatabase;
  std::string detail;  // the message; the note id for kNoteNotFound
  std::string path;    // the note file, for kMarkdownParse

  // "vault path is invalid or not accessible: ", "io error: ", "markdown parse
  // error in <path>: ", "yaml frontmatter parse error: ", "database error: ",
  // "note not found: ", "config error: " followed by the detail.
  [[nodiscard]] std::string display() const;
};

// The configuration kind with its message.
[[nodiscard]] RecallVaultError recall_config_error(std::string message);
[[nodiscard]] RecallVaultError vault_error_from_sqlite(const storage::SqlError& error);
[[nodiscard]] RecallVaultError vault_error_from_io(const IoError& error);

}  // namespace qz::recall
