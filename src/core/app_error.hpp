#pragma once
// AppError: the common error of the core. Its display text is what a failing
// command answers the interface with, so the texts are fixed words.
//
// Twelve variants in a fixed order (the order is the variant index). Most carry
// a detail text that is inserted as it is; Io and JsonParse keep the error
// objects themselves and render them only when displayed.

#include <cstdint>
#include <string>
#include <variant>

#include "core/io_error.hpp"
#include "core/json/json_error.hpp"
#include "core/result.hpp"

namespace qz {

namespace app_error {
struct ClaudeNotFound {};
struct ClaudeCliError { std::string detail; };
struct SessionNotFound { std::string detail; };
struct ProcessNotRunning { std::string detail; };
struct Io { IoError error; };
struct JsonParse { json::JsonError error; };
struct SendFailed { std::string detail; };
struct FileSystem { std::string detail; };
// What callers may decide on without reading the text: an orchestration
// request refused by a rule (whose text begins "Invalid orchestration
// request: ") is told apart from a storage failure by this kind. The display
// text never shows it.
enum class DatabaseErrorKind : std::uint8_t { kFailure, kInvalidOrchestrationRequest };
struct DatabaseError {
  std::string detail;
  DatabaseErrorKind kind = DatabaseErrorKind::kFailure;
};
struct TerminalError { std::string detail; };
struct OrchestrationEffectDeadlineExceeded {};
struct OrchestrationBudgetBackpressure {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string budget_kind;
};
}  // namespace app_error

class AppError {
 public:
  using Variant = std::variant<app_error::ClaudeNotFound, app_error::ClaudeCliError, app_error::SessionNotFound,
                               app_error::ProcessNotRunning, app_error::Io, app_error::JsonParse,
                               app_error::SendFailed, app_error::FileSystem, app_error::DatabaseError,
                               app_error::TerminalError, app_error::OrchestrationEffectDeadlineExceeded,
                               app_error::OrchestrationBudgetBackpressure>;

  AppError(Variant value) : value_(std::move(value)) {}  // NOLINT: every variant is an AppError
  AppError(IoError error) : value_(app_error::Io{std::move(error)}) {}  // NOLINT: I/O failures propagate as Io
  AppError(json::JsonError error) : value_(app_error::JsonParse{std::move(error)}) {}  // NOLINT: likewise JSON

  static AppError claude_not_found() { return {app_error::ClaudeNotFound{}}; }
  static AppError claude_cli(std::string detail) { return {app_error::ClaudeCliError{std::move(detail)}}; }
  static AppError session_not_found(std::string detail) { return {app_error::SessionNotFound{std::move(detail)}}; }
  static AppError process_not_running(std::string detail) {
    return {app_error::ProcessNotRunning{std::move(detail)}};
  }
  static AppError send_failed(std::string detail) { return {app_error::SendFailed{std::move(detail)}}; }
  static AppError file_system(std::string detail) { return {app_error::FileSystem{std::move(detail)}}; }
  static AppError database(std::string detail) { return {app_error::DatabaseError{std::move(detail)}}; }
  static AppError database(std::string detail, app_error::DatabaseErrorKind kind) {
    return {app_error::DatabaseError{std::move(detail), kind}};
  }
  static AppError terminal(std::string detail) { return {app_error::TerminalError{std::move(detail)}}; }
  static AppError effect_deadline_exceeded() { return {app_error::OrchestrationEffectDeadlineExceeded{}}; }
  static AppError budget_backpressure(std::string run_id, std::string step_id, std::int64_t attempt,
                                      std::string budget_kind) {
    return {app_error::OrchestrationBudgetBackpressure{std::move(run_id), std::move(step_id), attempt,
                                                       std::move(budget_kind)}};
  }

  [[nodiscard]] const Variant& value() const { return value_; }
  [[nodiscard]] std::size_t index() const { return value_.index(); }
  template <class V>
  [[nodiscard]] bool is() const { return std::holds_alternative<V>(value_); }

  // The text the user sees.
  [[nodiscard]] std::string display() const;
  // The diagnostic form: `SessionNotFound("abc")`, `ClaudeNotFound`, ...
  [[nodiscard]] std::string debug() const;

 private:
  Variant value_;
};

// The one-line install command shown after the ClaudeNotFound sentence.
inline constexpr const char* kClaudeInstallCommand = "curl -fsSL https://claude.ai/install.sh | bash";

}  // namespace qz
