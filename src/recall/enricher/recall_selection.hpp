#pragma once
// What the selection step of a recall brief picks: a note with the authority
// it is shown under, and the usage of the model calls that picked it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::recall {

// In the order the brief groups them.
enum class RecallAuthority : std::uint8_t { kConstraint, kLandmine, kWhereToLook, kPriorArt, kFreshness };

// "constraint", "landmine", "where-to-look", "prior-art", "freshness".
[[nodiscard]] std::string_view recall_authority_label(RecallAuthority authority);

struct RecallSelection {
  std::string note_key;
  std::optional<std::string> reason;
  RecallAuthority authority = RecallAuthority::kPriorArt;
  bool stale = false;  // set by the vault when the note's sources are old
  friend bool operator==(const RecallSelection&, const RecallSelection&) = default;
};

// Token counts saturate at the largest 32-bit value; costs add up.
struct RecallModelUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  double cost_usd = 0;
  std::optional<std::string> model;  // the model that answered last; none when no call was made
  void add(std::uint32_t input, std::uint32_t output, double cost);
};

}  // namespace qz::recall
