#include "storage/database.hpp"

#include "core/log/log.hpp"
#include "storage/schema_run_internal.hpp"

namespace qz::storage {

namespace {
constexpr const char* kDatabaseLogTarget = "quillarbor_lib::storage::database";
}  // namespace

Database::Database(Connection connection, const std::string& path)
    : checkpointer_(std::make_unique<WalCheckpointer>(path)),
      connection_(std::make_unique<PoisonMutex<Connection>>(std::move(connection))) {
  // The guard is free: nothing else can reach the connection yet.
  checkpointer_->attach(**connection_->lock());
}

Database::~Database() {
  // The main connection then closes last, which folds the log into the file.
  if (checkpointer_) checkpointer_->close();
}

Result<void> Database::close() {
  const auto turn = turns_->wait_turn();
  auto guard = connection_->lock();
  if (!guard.has_value()) return fail(AppError::database("Lock poisoned: " + guard.error().display()));
  Connection& connection = **guard;
  if (!connection.is_open()) return {};
  checkpointer_->close();
  auto checkpointed = with_context(connection.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"),
                                   "Failed to checkpoint database: ");
  QZ_TRY_VOID(with_context(connection.close(), "Failed to close database: "));
  QZ_LOG_INFO(kDatabaseLogTarget, "[database] Closed");
  return checkpointed;
}

bool Database::is_poisoned() const { return connection_->is_poisoned(); }

Result<Database> open_main_database(const std::string& path) {
  QZ_TRY(Connection connection, with_context(Connection::open(path), "Failed to open database: "));
  QZ_LOG_INFO(kDatabaseLogTarget, "[database] Opened: {}", path);
  // The run uses the bare connection: nothing else can reach it yet.
  QZ_TRY_VOID(run_schema(connection));
  // The schema run's statements do not run again.
  connection.clear_statement_cache();
  return Database(std::move(connection), path);
}

}  // namespace qz::storage
