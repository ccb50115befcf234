/*
 * Builds the AppError values of orchestration failures and recognises them again. Refused rules go
 * through one constructor that sets the invalid-request kind, which the kind test reads back. SQL
 * and JSON causes are reduced to their text and joined to a context. Lost provider usage gets a
 * normalised text, so that the prefix test can still find it once only the string is left.
 */
#include "orchestration/model/orchestration_errors.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "storage/sql_error.hpp"

namespace qz::orchestration {
namespace {

bool has_database_kind(const AppError& error, app_error::DatabaseErrorKind kind) {
  // get_if gives null when the error holds another alternative, so such an error answers false
  // instead of throwing.
  const auto* database = std::get_if<app_error::DatabaseError>(&error.value());
  return database != nullptr && database->kind == kind;
}

}  // namespace

AppError invalid_orchestration_request(std::string_view message) {
  std::string text(kInvalidOrchestrationRequestPrefix);
  text += message;
  return AppError::database(std::move(text), app_error::DatabaseErrorKind::kInvalidOrchestrationRequest);
}

bool is_invalid_orchestration_request(const AppError& error) {
  return has_database_kind(error, app_error::DatabaseErrorKind::kInvalidOrchestrationRequest);
}

Result<void> require_orchestration_field(std::string_view value, std::string_view name) {
  // A value of two blanks with the name "run_id" gives "Invalid orchestration request: run_id must
  // not be empty".
  if (trim_white_space(value).empty()) {
    return fail(invalid_orchestration_request(fmt::format("{} must not be empty", name)));
  }
  return {};
}

AppError orchestration_error_with_text(std::string_view context, std::string_view text) {
  return AppError::database(fmt::format("{}: {}", context, text));
}

AppError orchestration_sqlite_error(std::string_view context, const storage::SqlError& error) {
  return orchestration_error_with_text(context, error.message);
}

AppError orchestration_json_error(std::string_view context, const json::JsonError& error) {
  return orchestration_error_with_text(context, error.display());
}

UnattestedUsageDiagnostic unattested_usage_diagnostic(std::string_view message) {
  const std::string_view trimmed = trim_white_space(message);
  // A message that already opens with the phrase is kept, so wrapping a diagnostic again does not
  // double it.
  if (trimmed.starts_with(kUnattestedUsagePrefix)) return UnattestedUsageDiagnostic(std::string(trimmed));
  return UnattestedUsageDiagnostic(fmt::format("{} {}", kUnattestedUsagePrefix, trimmed));
}

bool has_unattested_usage_prefix(std::string_view text) {
  return trim_white_space(text).starts_with(kUnattestedUsagePrefix);
}

}  // namespace qz::orchestration
