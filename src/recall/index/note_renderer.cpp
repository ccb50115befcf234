/*
 * Turns a note into its file text: front-matter keys in a fixed order between two `---` lines,
 * then a `# ` title line and the body. Free text in the front matter passes through `yaml_scalar`,
 * while type and status words and dates are appended as they are. An absent project is written as
 * `null`, but an absent severity leaves its key out.
 */
#include "recall/index/parsed_note.hpp"
#include "utils/front_matter.hpp"

namespace qz::recall {
namespace {

using utils::ScalarPlace;
using utils::yaml_scalar;

// An empty list is spelled `[]`, since a bare `key:` would read as YAML null instead of a list.
void block_list(std::string& text, std::string_view key, const std::vector<std::string>& items) {
  text += key;
  if (items.empty()) {
    text += ": []\n";
    return;
  }
  text += ":\n";
  for (const auto& item : items) text += "  - " + yaml_scalar(item) + "\n";
}

}  // namespace

std::string render_note_file(const ParsedNote& note) {
  std::string text = "---\n";
  text += "id: " + yaml_scalar(note.id) + "\n";
  text += "type: " + std::string(note_type_text(note.type)) + "\n";
  text += "project: " + (note.project ? yaml_scalar(*note.project) : std::string("null")) + "\n";
  text += "status: " + std::string(note_status_text(note.status)) + "\n";
  text += "trust: " + yaml_scalar(stored_trust_text(note)) + "\n";
  if (note.severity) text += "severity: " + yaml_scalar(*note.severity) + "\n";
  text += "discovered: " + note_date_text(note.discovered) + "\n";
  text += "last_verified: " + note_date_text(note.last_verified) + "\n";
  block_list(text, "source_paths", note.source_paths);
  block_list(text, "source_commits", note.source_commits);
  if (note.prior_occurrences.empty()) {
    text += "prior_occurrences: []\n";
  } else {
    text += "prior_occurrences:\n";
    for (const auto& occurrence : note.prior_occurrences) {
      // Inside `{}` a comma or closing brace would end a plain value, hence the flow form; the
      // bracketed tags below need it too.
      text += "  - {commit: " + yaml_scalar(occurrence.commit, ScalarPlace::kFlow) +
              ", date: " + note_date_text(occurrence.date) +
              ", location: " + yaml_scalar(occurrence.location, ScalarPlace::kFlow) + "}\n";
    }
  }
  block_list(text, "links", note.links);
  text += "tags: [";
  for (std::size_t i = 0; i < note.tags.size(); ++i) {
    if (i > 0) text += ", ";
    text += yaml_scalar(note.tags[i], ScalarPlace::kFlow);
  }
  text += "]\n---\n\n# " + note.title + "\n";
  if (!note.body.empty()) {
    // The blank line after the title is added only when the body does not bring one: `text` and
    // `\ntext` both end up as `# T\n\ntext\n`.
    if (note.body.front() != '\n') text += "\n";
    text += note.body;
    if (note.body.back() != '\n') text += "\n";
  }
  return text;
}

}  // namespace qz::recall
