#pragma once
// The main database's connection for the recall vault's statements, their
// failures kept as RecallVaultError (the database lock only words its own).

#include <optional>
#include <type_traits>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "recall/vault/recall_vault_error.hpp"
#include "storage/database.hpp"
#include "storage/sql_error.hpp"

namespace qz::recall {

// A statement's failure as the vault's database kind.
template <class T>
Result<T, RecallVaultError> from_sql(Result<T, storage::SqlError> result) {
  if (!result.has_value()) return fail(vault_error_from_sqlite(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <class T, class F>
Result<T, RecallVaultError> with_vault_connection(storage::Database& database, F&& operation) {
  std::optional<RecallVaultError> failure;
  auto done = database.with_connection([&](storage::Connection& connection) -> Result<T> {
    Result<T, RecallVaultError> result = operation(connection);
    if (!result.has_value()) {
      failure = result.error();
      return fail(AppError::database(failure->detail));
    }
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  });
  if (!done.has_value()) {
    if (failure) return fail(std::move(*failure));
    return fail(RecallVaultError{.kind = RecallVaultError::Kind::kDatabase, .detail = done.error().display(), .path = {}});
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*done);
  }
}

}  // namespace qz::recall
