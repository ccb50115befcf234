#pragma once
// What a recall search can use of a user prompt, read the way a developer
// skims it: the file paths it mentions, the code identifiers it names and
// its content words. Code (fenced blocks, inline backquotes) never counts.
// And the rule by which gathering keeps one reason per candidate note.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qz::recall {

// Each list without duplicates, in order of first appearance.
struct PromptSignals {
  std::vector<std::string> paths;        // backslashes as "/", otherwise as written
  std::vector<std::string> identifiers;  // as written
  std::vector<std::string> terms;        // ASCII lower case
  friend bool operator==(const PromptSignals&, const PromptSignals&) = default;
};

// `known_words` (the vault's tags) admit terms of three bytes or fewer.
[[nodiscard]] PromptSignals extract_prompt_signals(std::string_view prompt,
                                                   const std::vector<std::string>& known_words);

// The prompt with code blanked out (line breaks kept); exposed for tests.
[[nodiscard]] std::string mask_prompt_code(std::string_view prompt);

// Why a note was gathered: 0 landmine on a path, 1 always-on landmine,
// 2 touches a path, 3 matched term, 4 linked from another note.
struct RecallCandidate {
  std::int64_t note_id = 0;  // the note's database row
  std::uint8_t reason_rank = 0;
  std::string reason_detail;
  std::string note_key;  // the note's own id, the one the selection model sees
  std::string note_type;
  std::string trust;
  std::string title;
  std::string file_path;      // relative to the vault folder
  std::string last_verified;  // "%Y-%m-%d"
};

// Keeps the candidate with the lowest rank per note; a tie keeps the first.
void merge_recall_candidate(std::unordered_map<std::int64_t, RecallCandidate>& candidates, RecallCandidate candidate);

}  // namespace qz::recall
