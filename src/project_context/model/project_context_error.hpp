#pragma once
// ProjectContextError: the error of the project-context engine (its store,
// manager, tool bridge and background jobs), separate from AppError.
//
// Ten variants in a fixed order; the order is also the index of the
// ProjectContextErrorKind a failure is reported under. Status reports and log
// lines print the short kind code; full messages print display().

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/io_error.hpp"

namespace qz::json {
class JsonError;
}

namespace qz::project_context {

namespace project_context_error {
struct Storage { std::string detail; };
struct Io { IoError error; };
struct Identity { std::string detail; };
struct Provider {
  std::string provider;
  std::string detail;
};
struct Cancelled {};
struct Timeout {};
struct Corrupt { std::string detail; };
struct Disabled {};
struct InvalidPath { std::string detail; };
struct Serialization { std::string detail; };
}  // namespace project_context_error

// Kinds 0..9 match the error variants; kPanic and kUnknown classify failures
// that do not arrive as a ProjectContextError.
enum class ProjectContextErrorKind : std::uint8_t {
  kStorage,
  kIo,
  kIdentity,
  kProvider,
  kCancelled,
  kTimeout,
  kCorrupt,
  kDisabled,
  kInvalidPath,
  kSerialization,
  kPanic,
  kUnknown,
};

// "storage", "io", ..., "invalid_path", "serialization", "panic", "unknown".
std::string_view kind_code(ProjectContextErrorKind kind);

class ProjectContextError {
 public:
  using Variant =
      std::variant<project_context_error::Storage, project_context_error::Io, project_context_error::Identity,
                   project_context_error::Provider, project_context_error::Cancelled, project_context_error::Timeout,
                   project_context_error::Corrupt, project_context_error::Disabled,
                   project_context_error::InvalidPath, project_context_error::Serialization>;

  ProjectContextError(Variant value) : value_(std::move(value)) {}  // NOLINT: every variant is the error
  ProjectContextError(IoError error) : value_(project_context_error::Io{std::move(error)}) {}  // NOLINT

  static ProjectContextError storage(std::string detail) { return {project_context_error::Storage{std::move(detail)}}; }
  static ProjectContextError identity(std::string detail) {
    return {project_context_error::Identity{std::move(detail)}};
  }
  static ProjectContextError provider(std::string provider, std::string detail) {
    return {project_context_error::Provider{std::move(provider), std::move(detail)}};
  }
  static ProjectContextError cancelled() { return {project_context_error::Cancelled{}}; }
  static ProjectContextError timeout() { return {project_context_error::Timeout{}}; }
  static ProjectContextError corrupt(std::string detail) { return {project_context_error::Corrupt{std::move(detail)}}; }
  static ProjectContextError disabled() { return {project_context_error::Disabled{}}; }
  static ProjectContextError invalid_path(std::string detail) {
    return {project_context_error::InvalidPath{std::move(detail)}};
  }
  static ProjectContextError serialization(std::string detail) {
    return {project_context_error::Serialization{std::move(detail)}};
  }

  // The store's SQLite failures come through here, given as the wrapper's
  // message (SQLite's own text for a failed call). A message naming a damaged
  // file ("database disk image is malformed", "file is not a database",
  // "database corruption", in any ASCII letter case) gives Corrupt, anything
  // else Storage; either way the detail is the message as given.
  static ProjectContextError from_sqlite_message(std::string message);
  // Serialization carrying the JSON error's display text (with its position).
  static ProjectContextError from_json(const json::JsonError& error);

  [[nodiscard]] const Variant& value() const { return value_; }
  [[nodiscard]] ProjectContextErrorKind kind() const {
    return static_cast<ProjectContextErrorKind>(value_.index());
  }
  [[nodiscard]] std::string display() const;

 private:
  Variant value_;
};

}  // namespace qz::project_context
