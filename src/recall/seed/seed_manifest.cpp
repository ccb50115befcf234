/*
 * Turns seed content into manifest text by two routes: a prompt pair whose reply is then stripped
 * of its code fence, or a fixed template filled straight from the same content. Both routes append
 * section by section and leave out a section, heading included, when its field is empty. The
 * functions share no state, so a caller can pick either route after the content is gathered.
 */
#include "recall/seed/seed_manifest.hpp"

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::recall {

std::string_view seed_manifest_system_prompt() {
  // The literal is split before "5 bullets" because a hex escape takes in every hex digit that
  // follows, so joined up the 5 would become part of the \xA4 escape.
  return "You are the Dozuvi seed step. Distill the project context into a 20-line MANIFEST.md.\n"
         "\n"
         "Rules:\n"
         "- Line 1: one-sentence stack identification (language, framework, build tool).\n"
         "- Then a \"## Conventions\" section: 3-5 bullet points distilled from the user's existing rules / "
         "conventions. Be concrete.\n"
         "- Then a \"## Landmines\" section: \xE2\x89\xA4" "5 bullets, one per provided landmine title. Each bullet "
         "should be a 1-line summary, no longer.\n"
         "- No prose paragraphs. No filler. No claims you cannot ground in the input.\n"
         "\n"
         "Return ONLY the manifest markdown, no surrounding ``` fences.";
}

std::string build_seed_user_message(const SeedContent& content) {
  std::string message;
  if (!content.manifest_files.empty()) message += "## Project manifest file\n\n" + content.manifest_files + "\n\n";
  if (!content.conventions.empty()) {
    message += "## Existing rules / conventions / pitfalls\n\n" + content.conventions + "\n\n";
  }
  if (!content.landmine_titles.empty()) {
    message += "## Seeded landmines\n\n";
    // The cap matches the five bullets the system prompt allows; with seven titles the last two
    // are dropped.
    for (std::size_t i = 0; i < std::min<std::size_t>(5, content.landmine_titles.size()); ++i) {
      message += "- " + content.landmine_titles[i] + "\n";
    }
  }
  return message;
}

std::string strip_manifest_fences(std::string_view text) {
  text = trim_white_space(text);
  // The longest fence is tested first, since "```" also matches the other two and would leave
  // "markdown" or "md" behind as text.
  if (text.size() > 10 && text.starts_with("```markdown")) {
    text.remove_prefix(11);
  } else if (text.starts_with("```md")) {
    text.remove_prefix(5);
  } else if (text.starts_with("```")) {
    text.remove_prefix(3);
  }
  // Removing the fence exposes the line break after it, hence another trim: "```md\n# A\n```"
  // becomes "\n# A\n```", then "# A\n```", and ends as "# A".
  text = trim_white_space(text);
  if (text.ends_with("```")) {
    text.remove_suffix(3);
    text = trim_white_space(text);
  }
  return std::string(text);
}

std::string render_fallback_manifest(const SeedContent& content) {
  std::string text =
      "# Project manifest\n\n"
      "_Auto-seeded by Dozuvi (LLM unavailable, deterministic fallback). Edit by hand to refine; the Harvester will "
      "pick up edits on the next reindex._\n\n";
  if (!content.manifest_files.empty()) text += "## Stack\n\n" + content.manifest_files + "\n\n";
  if (!content.conventions.empty()) {
    text += "## Conventions (from README / CLAUDE.md)\n\n" + std::string(trim_white_space(content.conventions)) + "\n\n";
  }
  if (!content.landmine_titles.empty()) {
    text += "## Landmines\n\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(5, content.landmine_titles.size()); ++i) {
      text += "- " + content.landmine_titles[i] + "\n";
    }
  }
  return text;
}

}  // namespace qz::recall
