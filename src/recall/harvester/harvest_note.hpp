#pragma once
// The note the harvester asks a model to write for one commit: the two
// prompts, the reply's cleaning and reading, and the note built from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/harvester/commit_show.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

// The patch bytes one prompt carries at most.
inline constexpr std::size_t kDiffContextBudget = 40000;

// The JSON object the model answers with.
struct LlmNoteOutput {
  std::string title;
  std::string id_slug;
  std::string body;
  // Empty when the key is missing; null is a wrong type like any other.
  std::vector<std::string> tags;
};

[[nodiscard]] std::string_view harvester_system_prompt();

// The commit's header, message and patches, the patches cut to the budget.
[[nodiscard]] std::string build_harvest_user_prompt(const GitCommitInfo& commit);

// A code fence around the answer is taken off first; "harvester LLM
// returned malformed JSON: … (got: …)" (config kind) otherwise.
[[nodiscard]] Result<LlmNoteOutput, RecallVaultError> parse_note_reply(std::string_view answer);

// "LLM returned empty title", "LLM returned an unusable id_slug" (config kind).
[[nodiscard]] Result<ParsedNote, RecallVaultError> build_harvested_note(const GitCommitInfo& commit, NoteType type,
                                                                      LlmNoteOutput output,
                                                                      const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
