/*
 * Turns the notes of a recall vault into claims, graph nodes and edges.
 * RecallEvidenceProvider::collect settles the switch and today's date, then
 * collect_recall_evidence has read_recall_notes find and parse the files and makes one item of
 * each note that passes the path filter. The date is handed down as an argument, so the functions
 * below collect do not read the clock themselves. Titles and bodies are project text and go
 * through neutralize_untrusted_instructions or curated_excerpt before they are stored.
 */
#include "project_context/evidence/recall_provider.hpp"

#include <algorithm>
#include <set>

#include "core/time/clock.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/documentation_provider.hpp"
#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/provider_availability.hpp"
#include "project_context/evidence/text_safety.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kRecallSourceId = "recall";
constexpr std::uint64_t kRecallNoteByteLimit = 1024 * 1024;

ProviderOutput recall_output(SourceCompletion completion) {
  ProviderOutput output;
  output.source_id = std::string(kRecallSourceId);
  output.capability = SourceCapability::kCurated;
  output.completion = completion;
  return output;
}

// An unknown trust word gets 0.5, below the listed ones, so a misspelt level cannot raise a note.
float trust_factor(std::string_view trust) {
  if (trust == "high") return 1.0F;
  if (trust == "medium") return 0.85F;
  if (trust == "inferred") return 0.6F;
  if (trust == "seeded") return 0.7F;
  return 0.5F;
}

// The word "landmine" is also tested in recall_item and collect_recall_evidence, so a change to it
// has to be made in all three.
std::string recall_claim_type(std::string_view type) {
  if (type == "landmine") return "landmine";
  if (type == "pattern") return "architecture";
  if (type == "decision") return "decision";
  if (type == "provider-handbook") return "dependency";
  return "structure";
}

std::string date_text(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// The limit counts accepted paths: one that does not normalize is skipped without using up a
// place.
std::vector<std::string> normalized_sources(const RecallNoteRecord& note, std::size_t limit) {
  std::vector<std::string> paths;
  for (const auto& path : note.source_paths) {
    if (paths.size() >= limit) break;
    if (auto normalized = normalize_evidence_path(path)) paths.push_back(std::move(*normalized));
  }
  return paths;
}

// A plain note gives one recall node; a landmine gives a second node and a warning edge between
// the two.
EvidenceItem recall_item(const ContextScope& scope, const RecallNoteRecord& note, std::chrono::year_month_day today) {
  const auto title = neutralize_untrusted_instructions(note.title);
  const float confidence = recall_confidence(note, today);
  const auto& digest = note.body_digest;
  const bool landmine = note.type == "landmine";
  const auto paths = normalized_sources(note, kRecallSourcePathLimit);
  // Only the first source commit is carried on; a note without commits leaves the optional empty.
  std::optional<std::string> commit;
  if (!note.source_commits.empty()) commit = note.source_commits.front();
  EvidenceItem item;
  item.nodes.push_back(make_keyed_node(scope, NodeKind::kRecallNote, note.id, title, confidence, digest));
  if (landmine) {
    item.nodes.push_back(make_keyed_node(scope, NodeKind::kLandmine, "recall:" + note.id, title, confidence, digest));
    item.edges.push_back(
        make_evidence_edge(EdgeKind::kWarnsAbout, item.nodes[0], item.nodes[1], "recall:landmine", confidence, digest));
  }
  // A copy, not a reference, because the loop pushes into item.nodes and that may move its
  // elements. It is the landmine node if there is one, else the note's own node.
  const auto anchor = item.nodes.back();
  for (const auto& path : paths) {
    auto file_node = make_file_node(scope.project_key, scope.workspace_key, path, "");
    item.edges.push_back(make_evidence_edge(landmine ? EdgeKind::kWarnsAbout : EdgeKind::kRelatedTo, anchor, file_node,
                                            "recall:source_paths", confidence, digest));
    item.nodes.push_back(std::move(file_node));
  }
  auto evidence = make_evidence_ref("recall_note", "recall://" + note.id, std::nullopt, commit);
  evidence.content_hash = digest;
  item.claim = make_evidence_claim(scope, kRecallSourceId,
                                   {.claim_type = recall_claim_type(note.type),
                                    .text = recall_claim_text(note),
                                    .authority = ClaimAuthority::kRecallHistory,
                                    .confidence = confidence,
                                    .status = "provisional",
                                    .paths = paths,
                                    .head_commit = commit,
                                    .source_fingerprint = digest},
                                   std::move(evidence));
  item.claim.negative_knowledge = landmine;
  return item;
}

// Looks through the note's full path list, also past the limit that recall_item applies to the
// claim.
bool matches_changed(const RecallNoteRecord& note, const std::set<std::string, std::less<>>& changed) {
  for (const auto& path : note.source_paths) {
    const auto normalized = normalize_evidence_path(path);
    if (normalized && changed.contains(*normalized)) return true;
  }
  return false;
}

}  // namespace

RecallNotesRead read_recall_notes(const std::filesystem::path& project_root, std::size_t limit,
                                  const RecallNoteParser& parser) {
  RecallNotesRead read;
  const auto notes_folder = project_root / ".recall" / "notes";
  std::error_code error;
  if (!std::filesystem::is_directory(notes_folder, error)) return read;
  std::vector<std::string> files;
  std::filesystem::recursive_directory_iterator walk(notes_folder, std::filesystem::directory_options::none, error);
  if (error) return read;
  for (auto it = walk; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    // is_regular_file follows links, so a link to a file is left out only by the second test.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    if (it->path().extension() != ".md") continue;
    files.push_back(std::filesystem::relative(it->path(), project_root, entry_error).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes the limit pick the same files for the
  // same vault.
  std::sort(files.begin(), files.end());
  // Counted over the files found, before unreadable or superseded notes drop out: 230 files with a
  // limit of 200 set it, even if far fewer than 200 notes come back.
  read.truncated = files.size() > limit;
  if (!parser) return read;
  for (std::size_t i = 0; i < files.size() && i < limit; ++i) {
    auto file = read_contained_file(project_root, files[i], kRecallNoteByteLimit);
    if (!file.has_value()) continue;
    // The parser is offered the file name without its extension as an id, such as "retry" for
    // "retry.md".
    const auto fallback_id = std::filesystem::path(files[i]).stem().string();
    auto note = parser(file->bytes, fallback_id);
    if (!note || note->status == "superseded" || note->status == "archived") continue;
    read.notes.push_back(std::move(*note));
  }
  return read;
}

std::string recall_claim_text(const RecallNoteRecord& note) {
  std::string text = "[recall: historical, superseded by live evidence] " + note.type + " \"" +
                     neutralize_untrusted_instructions(note.title) + "\" (trust " + note.trust;
  if (note.severity) text += ", " + *note.severity;
  text += ", verified " + date_text(note.verified) + "): " + curated_excerpt(note.body);
  return text;
}

// Freshness falls from 1.0 towards 0.65 with age, and a verified date in the future counts as age
// 0. Example: 30 days old, 2 prior occurrences, trust "medium": freshness is 0.65 + 0.35 / 2 =
// 0.825, raw is 0.825 * 0.40 + 2 * 0.015 + 0.05 = 0.41, and the result is 0.41 * 0.85, about 0.35.
// Occurrences past the fourth add nothing.
float recall_confidence(const RecallNoteRecord& note, std::chrono::year_month_day today) {
  const auto days = (std::chrono::sys_days(today) - std::chrono::sys_days(note.verified)).count();
  const float age = days < 1 ? 0.0F : static_cast<float>(days);
  const float freshness = 0.65F + 0.35F / (1.0F + age / 30.0F);
  constexpr float kRecallBaseConfidence = 0.40F;
  const float occurrences = static_cast<float>(std::min<std::size_t>(note.prior_occurrences, 4));
  const float raw = std::max(freshness * kRecallBaseConfidence + occurrences * 0.25F * 0.06F + 0.05F, 0.0F);
  return std::min(raw, 0.99F) * trust_factor(note.trust);
}

ProviderOutput collect_recall_evidence(const ProviderContext& request, const RecallNoteParser& parser,
                                       std::chrono::year_month_day today, const sync::CancellationToken& cancel) {
  const std::filesystem::path project_root = request.scope.project_path;
  std::error_code error;
  // Tested here as well as in read_recall_notes, whose empty answer would not tell a missing
  // folder from an empty one.
  if (!std::filesystem::is_directory(project_root / ".recall" / "notes", error)) {
    return recall_output(SourceCompletion::kUnsupported);
  }
  auto read = read_recall_notes(project_root, kRecallNoteLimit, parser);
  bool stopped_early = read.truncated;
  std::set<std::string, std::less<>> changed;
  for (const auto& path : request.paths) {
    if (auto normalized = normalize_evidence_path(path)) changed.insert(std::move(*normalized));
  }
  // Judged by the paths as given, not by the normalized set: if none of them normalizes, the
  // filter still applies and only landmines pass.
  const bool filtering = !request.rebuild && !request.paths.empty();
  const auto scope = project_wide_scope(request.scope);
  std::vector<EvidenceItem> items;
  for (const auto& note : read.notes) {
    // Items built before the cancellation are kept and reported as partial.
    if (cancel.is_cancelled()) {
      stopped_early = true;
      break;
    }
    // Landmines pass whatever paths changed, so a warning is not lost because its files were not
    // named in the request.
    if (filtering && note.type != "landmine" && !matches_changed(note, changed)) continue;
    items.push_back(recall_item(scope, note, today));
  }
  auto output = recall_output(stopped_early ? SourceCompletion::kPartial : SourceCompletion::kComplete);
  append_evidence_items(output, std::move(items), kRecallNoteLimit);
  if (stopped_early) output.diagnostics.push_back({"info", "recall scan stopped early at its bound"});
  return output;
}

std::optional<std::string> RecallEvidenceProvider::unavailable_reason() const {
  return check_recall_provider(enabled_);
}

ProviderOutput RecallEvidenceProvider::collect(const ProviderContext& request, const sync::CancellationToken& cancel) {
  if (!enabled_) return recall_output(SourceCompletion::kUnsupported);
  // Floored to whole days, since recall_confidence counts age in days.
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(time::system_clock().now()));
  return collect_recall_evidence(request, parser_, today, cancel);
}

}  // namespace qz::project_context
