#pragma once
// Choosing the benchmark cohort the fan-out decision compares: the most
// recent cohort of a workload that has a row for each multiplier 1, 3 and 5.

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace qz::team {

template <class Row>
struct ComparableCohortChoice {
  std::int64_t recency = std::numeric_limits<std::int64_t>::min();
  std::string cohort_id;
  std::map<std::uint64_t, Row> rows;  // multiplier -> the newest row of it
};

// Visits the cohorts in ascending id order; a complete cohort whose recency
// (its newest created_at; the lowest value when it has none) is at least the
// current choice's replaces it, so among equally recent cohorts the one whose
// id sorts last wins. Incomplete cohorts are never chosen; with none complete
// `current` comes back unchanged.
template <class Row>
ComparableCohortChoice<Row> choose_comparable_cohort(
    const std::map<std::string, std::map<std::uint64_t, Row>>& cohorts,
    const std::map<std::string, std::int64_t>& cohort_recency, ComparableCohortChoice<Row> current) {
  for (const auto& [cohort_id, rows] : cohorts) {
    if (!rows.contains(1) || !rows.contains(3) || !rows.contains(5)) continue;
    const auto found = cohort_recency.find(cohort_id);
    const std::int64_t recency =
        found == cohort_recency.end() ? std::numeric_limits<std::int64_t>::min() : found->second;
    if (recency < current.recency) continue;
    current = {recency, cohort_id, rows};
  }
  return current;
}

}  // namespace qz::team
