#include "storage/database.hpp"

#include "core/log/log.hpp"
#include "storage/schema_run_internal.hpp"

namespace qz::storage {

namespace {
constexpr const char* kDatabaseLogTarget = "quillarbor_lib::storage::database";
}  // namespace

Database::Database(Connection connection)
    : connection_(std::make_unique<PoisonMutex<Connection>>(std::move(connection))) {}

Database::~Database() = default;

bool Database::is_poisoned() const { return connection_->is_poisoned(); }

Result<Database> open_main_database(const std::string& path) {
  QZ_TRY(Connection connection, with_context(Connection::open(path), "Failed to open database: "));
  QZ_LOG_INFO(kDatabaseLogTarget, "[database] Opened: {}", path);
  // The run uses the bare connection: nothing else can reach it yet.
  QZ_TRY_VOID(run_schema(connection));
  return Database(std::move(connection));
}

}  // namespace qz::storage
