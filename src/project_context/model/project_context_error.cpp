/*
 * Builds and prints the engine's error values. Raw failures enter through from_sqlite_message and
 * from_json, which pick a variant and keep the source's text as its detail; kind_code and display
 * then turn a result into a short word or a full sentence. The code table and the kind enum share
 * one order, and the variant's alternatives follow it too, so an entry added to one must take the
 * same position in the others.
 */
#include "project_context/model/project_context_error.hpp"

#include <array>

#include "core/json/json_error.hpp"
#include "core/overload.hpp"

namespace qz::project_context {

std::string_view kind_code(ProjectContextErrorKind kind) {
  static constexpr std::array<std::string_view, 12> kCodes = {
      "storage", "io",       "identity",     "provider",      "cancelled", "timeout",
      "corrupt", "disabled", "invalid_path", "serialization", "panic",     "unknown",
  };
  // The enum's value is the index, so kTimeout (5) gives "timeout"; a value past the twelve
  // entries makes at() throw instead of reading outside the table.
  return kCodes.at(static_cast<std::size_t>(kind));
}

ProjectContextError ProjectContextError::from_sqlite_message(std::string message) {
  static constexpr std::array<std::string_view, 3> kCorruptionPhrases = {
      "database disk image is malformed",
      "file is not a database",
      "database corruption",
  };
  // The search runs on a lowered copy, so the detail keeps its original letter case.
  std::string lowered = message;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view phrase : kCorruptionPhrases) {
    if (lowered.find(phrase) != std::string::npos) return corrupt(std::move(message));
  }
  return storage(std::move(message));
}

ProjectContextError ProjectContextError::from_json(const json::JsonError& error) {
  return serialization(error.display());
}

std::string ProjectContextError::display() const {
  using namespace project_context_error;
  // Each alternative needs a lambda or the visit does not compile, and all must return
  // std::string, which is why the fixed texts are wrapped.
  return std::visit(
      Overload{
          [](const Storage& e) { return "project context storage error: " + e.detail; },
          [](const Io& e) { return "project context io error: " + e.error.display(); },
          [](const Identity& e) { return "project context identity error: " + e.detail; },
          [](const Provider& e) { return "project context provider '" + e.provider + "' failed: " + e.detail; },
          [](const Cancelled&) { return std::string("project context work was cancelled"); },
          [](const Timeout&) { return std::string("project context deadline elapsed"); },
          [](const Corrupt& e) { return "project context data is corrupt: " + e.detail; },
          [](const Disabled&) { return std::string("project context is disabled"); },
          [](const InvalidPath& e) { return "project context received an invalid path: " + e.detail; },
          [](const Serialization& e) { return "project context serialization error: " + e.detail; },
      },
      value_);
}

}  // namespace qz::project_context
