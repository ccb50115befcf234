#pragma once
// The notes the vault is seeded with: decision notes from the interface,
// pattern notes for files that change together and landmine notes for
// bug-fix hotspots. Each is written only where no note file is yet, so a
// note the user or the harvester changed is never overwritten. Blocking.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

struct CoChangePair {
  std::string a;
  std::string b;
  std::uint64_t count = 0;
};

struct BugfixHotspot {
  std::string path;
  std::uint64_t count = 0;
};

// Title trimmed ("First feature" when blank), id "decision-{slug}".
[[nodiscard]] ParsedNote build_decision_note(std::string_view title, std::string body, const time::Clock& clock);
[[nodiscard]] ParsedNote build_cochange_note(const CoChangePair& pair, const time::Clock& clock);
[[nodiscard]] ParsedNote build_hotspot_note(const BugfixHotspot& hotspot, const time::Clock& clock);

// The first 25 pairs and the first 10 hotspots; answers how many files were
// newly written. The first failing write ends the run.
Result<std::int64_t, RecallVaultError> seed_cochange_pattern_notes(const std::filesystem::path& vault_root,
                                                                   const std::vector<CoChangePair>& pairs,
                                                                   const time::Clock& clock = time::system_clock());
Result<std::int64_t, RecallVaultError> seed_hotspot_landmine_notes(const std::filesystem::path& vault_root,
                                                                   const std::vector<BugfixHotspot>& hotspots,
                                                                   const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
