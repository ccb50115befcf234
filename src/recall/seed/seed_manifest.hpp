#pragma once
// The vault's MANIFEST.md at seed time: the message the model distils it
// from, the clean-up of the model's answer, and the template written when
// no model answers. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace qz::recall {

struct SeedContent {
  std::string conventions;
  std::string manifest_files;
  std::vector<std::string> landmine_titles;  // "Recurring bugfixes on `{path}`"
  [[nodiscard]] bool empty() const {
    return conventions.empty() && manifest_files.empty() && landmine_titles.empty();
  }
};

// The system prompt of the manifest request (564 bytes).
[[nodiscard]] std::string_view seed_manifest_system_prompt();

[[nodiscard]] std::string build_seed_user_message(const SeedContent& content);

// Trims, drops a leading "```markdown", "```md" or "```" fence and a
// trailing "```".
[[nodiscard]] std::string strip_manifest_fences(std::string_view text);

[[nodiscard]] std::string render_fallback_manifest(const SeedContent& content);

}  // namespace qz::recall
