#pragma once
// RecallSeedReport: the summary of one recall seed run, returned to the
// interface as the "report" of recall_force_seed. Only written, never read.
// Its keys are snake_case; `elapsed_ms` is an unsigned 128-bit count, written
// in full even beyond the 64-bit range.

#include <cstdint>
#include <string>

#include "core/json/codec.hpp"

namespace qz::settings {

__extension__ using Uint128 = unsigned __int128;

struct RecallSeedReport {
  std::uint64_t ingest_existing_memory_files = 0;
  std::uint64_t ingest_adrs = 0;
  std::uint64_t seeded_hotspot_landmines = 0;
  std::uint64_t seeded_cochange_patterns = 0;
  std::string manifest_outcome;
  std::uint64_t notes_indexed = 0;
  Uint128 elapsed_ms = 0;
};

// The decimal digits of `value`.
[[nodiscard]] std::string uint128_decimal(Uint128 value);

}  // namespace qz::settings

namespace qz::json {

// Written by hand: the JSON value type holds at most 64-bit integers.
template <>
struct Codec<settings::RecallSeedReport> {
  static void write(Writer& w, const settings::RecallSeedReport& report);
};

}  // namespace qz::json
