/*
 * Turns a seed run's counters into one JSON object, its keys in a fixed order.
 */
#include "settings/recall_seed_report.hpp"

#include <algorithm>

namespace qz::settings {

std::string uint128_decimal(Uint128 value) {
  std::string digits;
  // Takes the last digit first, so 120 gathers "021" before the reversal; testing after the first
  // pass makes 0 give "0", not an empty string.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace qz::settings

namespace qz::json {

void Codec<settings::RecallSeedReport>::write(Writer& w, const settings::RecallSeedReport& report) {
  w.begin_object();
  w.key("ingest_existing_memory_files");
  w.integer(report.ingest_existing_memory_files);
  w.key("ingest_adrs");
  w.integer(report.ingest_adrs);
  w.key("seeded_hotspot_landmines");
  w.integer(report.seeded_hotspot_landmines);
  w.key("seeded_cochange_patterns");
  w.integer(report.seeded_cochange_patterns);
  w.key("manifest_outcome");
  w.string(report.manifest_outcome);
  w.key("notes_indexed");
  w.integer(report.notes_indexed);
  w.key("elapsed_ms");
  // The digits go in unquoted, so the value stays a JSON number like the other counts.
  w.raw(settings::uint128_decimal(report.elapsed_ms));
  w.end_object();
}

}  // namespace qz::json
