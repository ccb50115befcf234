/*
 * Merges usage reports into the ledger with one upsert statement, either singly or as a batch.
 * Both paths check that the unsigned counts fit a signed SQLite integer before the database is
 * asked for its connection, then write through the same helper. The batch path collects failures
 * by session id instead of stopping, and shares one transaction among the records that passed the
 * check.
 */
#include "storage/team_usage_store.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/relaxed_sync.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

namespace team_usage_store_detail {

// Bare column names mean the stored row and excluded means the incoming one. With 500 input and 40
// output tokens stored, a report of 300 and 60 leaves 500 and 60, as each column is compared on
// its own. A NULL model, effort or fast_mode keeps what is stored.
constexpr std::string_view kUpsertUsage = R"sql(
INSERT INTO team_usage_ledger (run_id, session_id, input_tokens, output_tokens, reasoning_tokens,
                               cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT (run_id, session_id) DO UPDATE SET
  input_tokens = MAX(input_tokens, excluded.input_tokens),
  output_tokens = MAX(output_tokens, excluded.output_tokens),
  reasoning_tokens = MAX(reasoning_tokens, excluded.reasoning_tokens),
  cached_input_tokens = MAX(cached_input_tokens, excluded.cached_input_tokens),
  observed_turns = MAX(observed_turns, excluded.observed_turns),
  model = COALESCE(excluded.model, model),
  effort = COALESCE(excluded.effort, effort),
  fast_mode = COALESCE(excluded.fast_mode, fast_mode),
  updated_at = MAX(updated_at, excluded.updated_at)
)sql";

}  // namespace team_usage_store_detail

namespace {

Result<void> check_usage_range(const TeamUsageRecord& usage) {
  // The largest accepted count is 9223372036854775807; one more would turn negative in the cast to
  // int64 that write_usage makes.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::array<std::pair<std::string_view, std::uint64_t>, 5> counts = {{
      {"input_tokens", usage.input_tokens},
      {"output_tokens", usage.output_tokens},
      {"reasoning_tokens", usage.reasoning_tokens},
      {"cached_input_tokens", usage.cached_input_tokens},
      {"observed_turns", usage.observed_turns},
  }};
  for (const auto& [field, value] : counts) {
    if (value > kMax) return fail(AppError::database(fmt::format("Team usage {} exceeds SQLite INTEGER", field)));
  }
  return {};
}

Result<void> write_usage(Connection& connection, const TeamUsageRecord& usage) {
  // The arguments must stay in the order of ?1 to ?11 in the SQL. The casts rely on
  // check_usage_range having passed.
  QZ_TRY_VOID(with_context(
      connection.execute(team_usage_store_detail::kUpsertUsage, usage.run_id, usage.session_id,
                         static_cast<std::int64_t>(usage.input_tokens), static_cast<std::int64_t>(usage.output_tokens),
                         static_cast<std::int64_t>(usage.reasoning_tokens),
                         static_cast<std::int64_t>(usage.cached_input_tokens),
                         static_cast<std::int64_t>(usage.observed_turns), usage.model, usage.effort, usage.fast_mode,
                         usage.updated_at),
      "Upsert team usage failed: "));
  return {};
}

}  // namespace

Result<void> upsert_team_usage(Database& database, const TeamUsageRecord& usage) {
  QZ_TRY_VOID(check_usage_range(usage));
  return database.with_connection([&](Connection& connection) { return write_usage(connection, usage); });
}

std::vector<std::pair<std::string, AppError>> upsert_team_usages(Database& database,
                                                                 const std::vector<TeamUsageRecord>& usages) {
  std::vector<std::pair<std::string, AppError>> failures;
  // These point into the caller's vector, which must stay unchanged until the call returns.
  std::vector<const TeamUsageRecord*> writable;
  for (const TeamUsageRecord& usage : usages) {
    if (auto checked = check_usage_range(usage); !checked) {
      failures.emplace_back(usage.session_id, std::move(checked.error()));
    } else {
      writable.push_back(&usage);
    }
  }
  // An empty input, or one where each record failed the range check, opens no transaction.
  if (writable.empty()) return failures;
  auto written = database.with_connection([&](Connection& connection) -> Result<void> {
    // The relaxed setting encloses the whole transaction, so the commit falls inside it.
    return with_relaxed_sync(connection, [&]() -> Result<void> {
      QZ_TRY(auto transaction, with_context(Transaction::begin(connection), "Begin team usage failed: "));
      for (const TeamUsageRecord* usage : writable) {
        // A statement that fails inside the transaction undoes only itself.
        if (auto one = write_usage(connection, *usage); !one) failures.emplace_back(usage->session_id, one.error());
      }
      QZ_TRY_VOID(with_context(transaction.commit(), "Commit team usage failed: "));
      return {};
    });
  });
  if (!written) {
    // When the transaction as a whole fails, even records whose own statement succeeded count as
    // unwritten. Range failures are already listed and are not in writable.
    for (const TeamUsageRecord* usage : writable) failures.emplace_back(usage->session_id, written.error());
  }
  return failures;
}

}  // namespace qz::storage
