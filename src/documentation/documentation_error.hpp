#pragma once
// The failure of every documentation operation: one of seven kinds and the
// message text the interface is shown, which begins with the kind's
// lower-case prefix ("invalid documentation path: ", "documentation I/O
// failed: ", ...). The text is the whole of what a failing command answers.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::documentation {

enum class DocumentationErrorKind {
  kInvalidPath,
  kNotFound,
  kConflict,
  kInvalidDocument,
  kTransaction,
  kIo,
  kSerialization,
};

class DocumentationError {
 public:
  static DocumentationError invalid_path(std::string_view text);
  static DocumentationError not_found(std::string_view text);
  // "documentation conflict: expected revision {expected}, found {found}".
  static DocumentationError conflict(std::string_view expected, std::string_view found);
  static DocumentationError invalid_document(std::string_view text);
  // "documentation transaction failed: {text}; rollback incomplete: [...]",
  // the notes JSON-quoted, separated by ", ".
  static DocumentationError transaction(std::string_view text, const std::vector<std::string>& notes);
  static DocumentationError io(std::string_view description);
  static DocumentationError serialization(std::string_view text);
  // A message already carrying its prefix (from root resolution, which
  // words its own failures); the kind is read back from the prefix.
  static DocumentationError from_message(std::string message);

  [[nodiscard]] DocumentationErrorKind kind() const { return kind_; }
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  DocumentationError(DocumentationErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  DocumentationErrorKind kind_;
  std::string message_;
};

template <class T>
using DocResult = Result<T, DocumentationError>;

}  // namespace qz::documentation
