#pragma once
// Ageing quarantined debris out of a root's ".trash" folder: an entry goes
// once its stamp (the milliseconds after the last "-" of its name, else its
// modification time) is more than 7 days old. Blocking (file system).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qz::worktree {

inline constexpr std::int64_t kQuarantineAgeLimitMs = 604'800'000;

// Stamps are read up to 128 bits, so that any name that fits is a stamp.
__extension__ typedef unsigned __int128 QuarantineStamp;

// The stamp in a quarantined entry's name: the text after the last "-",
// digits with at most one leading "+", fitting in 128 bits; nothing otherwise.
[[nodiscard]] std::optional<QuarantineStamp> quarantine_name_stamp(std::string_view name);

// Whether an entry stamped `stamp_ms` is over the age limit at `now_ms` (a
// stamp in the future has age 0).
[[nodiscard]] bool quarantine_aged_out(QuarantineStamp stamp_ms, std::int64_t now_ms);

// Removes every aged-out entry of `trash` (a real directory with its whole
// tree, anything else, links included, as itself), logging each; a missing
// or unlistable folder is skipped silently.
void age_out_quarantine(const std::filesystem::path& trash, std::int64_t now_ms);

}  // namespace qz::worktree
