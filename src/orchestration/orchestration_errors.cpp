/*
 * Builds the error of a refused orchestration rule and recognises it later; both functions must
 * use the same kind.
 */
#include "orchestration/orchestration_errors.hpp"

namespace qz::orchestration {

AppError invalid_orchestration_request(std::string_view message) {
  std::string text(kInvalidOrchestrationRequestPrefix);
  text += message;
  return AppError::database(std::move(text), app_error::DatabaseErrorKind::kInvalidOrchestrationRequest);
}

bool is_invalid_orchestration_request(const AppError& error) {
  // An error holding another alternative gives a null pointer, and so the answer false.
  const auto* database = std::get_if<app_error::DatabaseError>(&error.value());
  return database != nullptr && database->kind == app_error::DatabaseErrorKind::kInvalidOrchestrationRequest;
}

}  // namespace qz::orchestration
