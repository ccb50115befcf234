/*
 * Builds documentation failures so that the message alone is enough to recover the kind. The named
 * constructors pair a kind with a text starting with that kind's prefix, and from_message goes the
 * other way, matching a finished message against the same prefixes. The two directions agree only
 * while the prefix constants and the texts built here begin alike.
 */
#include "documentation/documentation_error.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"

namespace qz::documentation {
namespace {

constexpr std::string_view kInvalidPathPrefix = "invalid documentation path: ";
constexpr std::string_view kNotFoundPrefix = "documentation document not found: ";
constexpr std::string_view kInvalidDocumentPrefix = "invalid documentation document: ";
constexpr std::string_view kIoPrefix = "documentation I/O failed: ";
constexpr std::string_view kSerializationPrefix = "documentation serialization failed: ";
// conflict() and transaction() spell their prefixes out in their format strings, so this constant
// and kTransactionPrefix serve from_message alone; a change to either has to be made in both
// places.
constexpr std::string_view kConflictPrefix = "documentation conflict: ";
constexpr std::string_view kTransactionPrefix = "documentation transaction failed: ";

}  // namespace

DocumentationError DocumentationError::invalid_path(std::string_view text) {
  return {DocumentationErrorKind::kInvalidPath, std::string(kInvalidPathPrefix) + std::string(text)};
}
DocumentationError DocumentationError::not_found(std::string_view text) {
  return {DocumentationErrorKind::kNotFound, std::string(kNotFoundPrefix) + std::string(text)};
}
DocumentationError DocumentationError::conflict(std::string_view expected, std::string_view found) {
  return {DocumentationErrorKind::kConflict,
          fmt::format("documentation conflict: expected revision {}, found {}", expected, found)};
}
DocumentationError DocumentationError::invalid_document(std::string_view text) {
  return {DocumentationErrorKind::kInvalidDocument, std::string(kInvalidDocumentPrefix) + std::string(text)};
}
// The notes become one bracketed list: notes a and b give ["a", "b"], and no notes give [].
// Quoting keeps a comma inside a note apart from the separator.
DocumentationError DocumentationError::transaction(std::string_view text, const std::vector<std::string>& notes) {
  std::string list = "[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) list += ", ";
    list += debug_quote(notes[i]);
  }
  list += "]";
  return {DocumentationErrorKind::kTransaction,
          fmt::format("documentation transaction failed: {}; rollback incomplete: {}", text, list)};
}
DocumentationError DocumentationError::io(std::string_view description) {
  return {DocumentationErrorKind::kIo, std::string(kIoPrefix) + std::string(description)};
}
DocumentationError DocumentationError::serialization(std::string_view text) {
  return {DocumentationErrorKind::kSerialization, std::string(kSerializationPrefix) + std::string(text)};
}

DocumentationError DocumentationError::from_message(std::string message) {
  const std::string_view text = message;
  // I/O is the starting value, so it covers a message with the I/O prefix, which is not tested
  // below, and one with no known prefix. No prefix begins another, so the order of the tests is
  // free.
  auto kind = DocumentationErrorKind::kIo;
  if (text.starts_with(kInvalidPathPrefix)) kind = DocumentationErrorKind::kInvalidPath;
  if (text.starts_with(kNotFoundPrefix)) kind = DocumentationErrorKind::kNotFound;
  if (text.starts_with(kInvalidDocumentPrefix)) kind = DocumentationErrorKind::kInvalidDocument;
  if (text.starts_with(kSerializationPrefix)) kind = DocumentationErrorKind::kSerialization;
  if (text.starts_with(kConflictPrefix)) kind = DocumentationErrorKind::kConflict;
  if (text.starts_with(kTransactionPrefix)) kind = DocumentationErrorKind::kTransaction;
  return {kind, std::move(message)};
}

}  // namespace qz::documentation
