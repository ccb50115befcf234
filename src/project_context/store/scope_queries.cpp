/*
 * Runs SELECT queries over the project context store and shapes the rows into counts, sums and
 * lists. Each function locks the store first and works on the connection this gives: the counts,
 * the usage sums and the job list use lock(), the co-change scan and the generation read use
 * read_lock(). Failures to prepare or bind are logged and swallowed, so callers cannot tell them
 * from a store without data.
 */
#include "project_context/store/scope_queries.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

// The cap comes before the cast, since a bare cast would wrap: 4294967296 would become 0, here it
// becomes 4294967295. Negative values become 0.
std::uint32_t saturate_u32(std::int64_t value) {
  if (value <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

void log_degraded(const storage::SqlError& error) {
  QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", error.message);
}

// 0 becomes 1 and 900 becomes 500, so a caller's limit can neither empty the result nor ask for
// the whole table.
std::int64_t clamp_history_limit(std::uint32_t limit) { return std::clamp<std::int64_t>(limit, 1, 500); }

}  // namespace

ScopeIndexCounts count_scope_index(ContextStore& store, std::string_view project_key, std::string_view workspace_key) {
  ScopeIndexCounts counts;
  auto connection = store.lock();
  auto files = connection->query_value<std::int64_t>(
      "SELECT COUNT(DISTINCT path) FROM pc_files WHERE project_key = ?1 AND (workspace_key = ?2 OR workspace_key = '') "
      "AND excluded = 0",
      std::string(project_key), std::string(workspace_key));
  if (files.has_value()) {
    counts.indexed_files = saturate_u32(files->value_or(0));
  } else {
    log_degraded(files.error());
  }
  auto claims = connection->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM pc_claims WHERE project_key = ?1 AND (workspace_key = ?2 OR workspace_key = '') AND "
      "status <> 'invalidated'",
      std::string(project_key), std::string(workspace_key));
  if (claims.has_value()) {
    counts.live_claims = saturate_u32(claims->value_or(0));
  } else {
    log_degraded(claims.error());
  }
  return counts;
}

UsageSummary read_usage_30d(ContextStore& store, std::string_view project_key) {
  UsageSummary usage;
  // 2592000 seconds are 30 days. The first ten characters are the date alone, which compares as
  // text with the day column; on the 31st of a month the sum starts at the 1st, so today and the
  // 30 days before it count.
  const auto since = time::iso_millis(std::chrono::system_clock::now() - std::chrono::seconds(2592000)).substr(0, 10);
  auto connection = store.lock();
  // SUM over no rows is NULL; COALESCE turns it into 0, so a project without usage reads as zeros.
  auto statement = connection->prepare(
      "SELECT COALESCE(SUM(packets_compiled), 0), COALESCE(SUM(abstentions), 0), COALESCE(SUM(citations_used), 0) "
      "FROM pc_usage WHERE (project_key = ?1 OR project_key = '') AND day >= ?2");
  if (!statement.has_value()) {
    log_degraded(statement.error());
    return usage;
  }
  if (auto bound = statement->bind_all(std::string(project_key), since); !bound.has_value()) {
    log_degraded(bound.error());
    return usage;
  }
  auto row = statement->step();
  if (!row.has_value()) {
    log_degraded(row.error());
    return usage;
  }
  if (*row) {
    usage.packets_compiled = saturate_u32(statement->get<std::int64_t>(0));
    usage.abstentions = saturate_u32(statement->get<std::int64_t>(1));
    usage.citations_used = saturate_u32(statement->get<std::int64_t>(2));
  }
  return usage;
}

std::vector<RecentJob> read_recent_jobs(ContextStore& store, std::string_view project_key, std::uint32_t limit) {
  std::vector<RecentJob> jobs;
  auto connection = store.lock();
  auto statement = connection->prepare(
      "SELECT job_id, kind, started_at, finished_at, outcome, duration_ms, cancel_reason FROM pc_jobs WHERE "
      "project_key = ?1 OR project_key = '' ORDER BY started_at DESC, job_id LIMIT ?2");
  if (!statement.has_value()) {
    log_degraded(statement.error());
    return jobs;
  }
  if (auto bound = statement->bind_all(std::string(project_key), clamp_history_limit(limit));
      !bound.has_value()) {
    log_degraded(bound.error());
    return jobs;
  }
  while (true) {
    auto row = statement->step();
    if (!row.has_value()) {
      log_degraded(row.error());
      break;
    }
    if (!*row) break;
    const auto duration = statement->get<std::int64_t>(5);
    // Filled by position: the column order of the SELECT must match the field order of RecentJob.
    // A negative duration becomes 0 instead of wrapping to a huge unsigned number.
    jobs.push_back({statement->get<std::string>(0), statement->get<std::string>(1), statement->get<std::string>(2),
                    statement->get<std::optional<std::string>>(3), statement->get<std::string>(4),
                    duration > 0 ? static_cast<std::uint64_t>(duration) : 0U,
                    statement->get<std::optional<std::string>>(6)});
  }
  return jobs;
}

std::vector<std::string> read_co_changed_paths(ContextStore& store, std::string_view project_key,
                                               const std::vector<std::string>& seeds, std::uint32_t limit) {
  if (seeds.empty()) return {};
  const std::int64_t clamped = clamp_history_limit(limit);
  // Adds up the hits of a path over the seeds. With seeds a and b and limit 2, a may give b 5 and
  // c 3, and b may give a 5 and c 2: the totals are a 5, b 5, c 5, and once the seeds are dropped
  // only c is returned.
  std::map<std::string, std::int64_t, std::less<>> hits;
  {
    auto connection = store.read_lock();
    auto statement = connection->prepare(
        "SELECT other.path, COUNT(*) AS hits FROM pc_git_path_changes seed JOIN pc_git_path_changes other ON "
        "other.project_key = seed.project_key AND other.commit_hash = seed.commit_hash WHERE seed.project_key = ?1 "
        "AND seed.path = ?2 AND other.path <> ?2 GROUP BY other.path ORDER BY hits DESC, other.path LIMIT ?3");
    if (!statement.has_value()) {
      log_degraded(statement.error());
      return {};
    }
    for (const auto& seed : seeds) {
      // One prepared statement serves all seeds; SQLite refuses new bindings on a statement that
      // has been stepped until it is reset.
      statement->reset();
      if (auto bound = statement->bind_all(std::string(project_key), seed, clamped); !bound.has_value()) {
        log_degraded(bound.error());
        break;
      }
      while (true) {
        auto row = statement->step();
        if (!row.has_value() || !*row) break;
        auto path = statement->get<std::optional<std::string>>(0);
        if (path) hits[*path] += statement->get<std::int64_t>(1);
      }
    }
  }
  const std::set<std::string, std::less<>> seed_set(seeds.begin(), seeds.end());
  std::vector<std::pair<std::string, std::int64_t>> ranked;
  for (auto& [path, count] : hits) {
    // The query leaves out only the seed it runs for, so other seeds can still be in the map.
    if (!seed_set.contains(path)) ranked.emplace_back(path, count);
  }
  // The map already holds the paths in byte order: a stable sort by hits keeps it for equal totals.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> paths;
  for (auto& [path, count] : ranked) {
    // The SQL limit holds per seed; the merged list can be longer and is cut again here.
    if (paths.size() >= static_cast<std::size_t>(clamped)) break;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::int64_t read_store_index_generation(ContextStore& store) {
  auto connection = store.read_lock();
  return read_index_generation(*connection);
}

}  // namespace qz::project_context
