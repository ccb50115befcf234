#include "project_context/evidence/git/git_history.hpp"

#include <algorithm>
#include <set>

#include "core/html_escape.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

constexpr std::size_t kLongCoChangeTexts = 32;
constexpr std::size_t kScopePathLimit = 32;
constexpr std::size_t kLogPathFilterLimit = 32;

void add_touched_path(GitCommitRecord& record, std::string_view path) {
  auto normalized = normalize_evidence_path(path);
  if (!normalized) return;
  if (std::find(record.touched_paths.begin(), record.touched_paths.end(), *normalized) != record.touched_paths.end()) {
    return;
  }
  record.touched_paths.push_back(std::move(*normalized));
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

}  // namespace

std::string unquote_git_path(std::string_view field) {
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::string(field);
  const auto body = field.substr(1, field.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char next = body[++i];
    if (next >= '0' && next <= '7') {
      int value = 0;
      std::size_t digits = 0;
      while (digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
        value = value * 8 + (body[i] - '0');
        ++i;
        ++digits;
      }
      --i;
      out += static_cast<char>(value);
      continue;
    }
    switch (next) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += next;
        break;  // '"' and '\\'
    }
  }
  return out;
}

std::vector<GitCommitRecord> parse_git_log(std::string_view text) {
  std::vector<GitCommitRecord> records;
  for (auto piece : split_at(text, '\x01')) {
    piece = trim_white_space(piece);
    if (piece.empty()) continue;
    const auto lines = split_at(piece, '\n');
    auto header = lines.front();
    if (header.ends_with('\r')) header.remove_suffix(1);
    const auto fields = split_at(header, '\x1f');
    GitCommitRecord record;
    record.hash = std::string(trim_white_space(fields[0]));
    if (record.hash.empty()) continue;
    if (fields.size() > 2) record.subject = std::string(trim_white_space(fields[2]));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      auto line = lines[i];
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (trim_white_space(line).empty()) continue;
      const auto columns = split_at(line, '\t');
      if (columns.size() < 2) continue;
      const auto status = columns[0];
      const auto first = unquote_git_path(trim_white_space(columns[1]));
      const auto second = columns.size() > 2 ? unquote_git_path(trim_white_space(columns[2])) : std::string();
      if (first.empty()) continue;
      if (!status.empty() && (status.front() == 'R' || status.front() == 'C') && !second.empty()) {
        record.renames.emplace_back(first, second);
        add_touched_path(record, second);
      } else {
        add_touched_path(record, first);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::map<std::string, std::uint32_t, std::less<>> count_path_commits(const std::vector<GitCommitRecord>& records) {
  std::map<std::string, std::uint32_t, std::less<>> counts;
  for (const auto& record : records) {
    if (record.touched_paths.size() > kCoChangeCommitPathLimit) continue;
    for (const auto& path : record.touched_paths) ++counts[path];
  }
  return counts;
}

std::vector<CoChangePair> count_co_changes(const std::vector<GitCommitRecord>& records) {
  std::map<std::pair<std::string, std::string>, std::uint32_t> counts;
  for (const auto& record : records) {
    const auto size = record.touched_paths.size();
    if (size < 2 || size > kCoChangeCommitPathLimit) continue;
    auto paths = record.touched_paths;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      for (std::size_t j = i + 1; j < paths.size(); ++j) ++counts[{paths[i], paths[j]}];
    }
  }
  std::vector<CoChangePair> pairs;
  pairs.reserve(counts.size());
  for (auto& [key, count] : counts) pairs.push_back({key.first, key.second, count});
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const CoChangePair& a, const CoChangePair& b) { return a.count > b.count; });
  return pairs;
}

float co_change_confidence(std::uint32_t count, const std::map<std::string, std::uint32_t, std::less<>>& path_counts,
                           std::string_view first, std::string_view second) {
  auto of = [&](std::string_view path) {
    const auto it = path_counts.find(path);
    return it == path_counts.end() ? count : it->second;
  };
  const auto x = static_cast<float>(count);
  const auto smaller = static_cast<float>(std::max<std::uint32_t>(std::min(of(first), of(second)), 1));
  const float value = std::min(x / 5.0F, 1.0F) * (x / smaller);
  return std::clamp(value, 0.05F, 0.95F);
}

std::string sanitize_commit_subject(std::string_view subject) {
  return escape_html_text(utils::redact_secrets_in_text(subject));
}

EvidenceItem make_rename_item(const ContextScope& scope, const std::string& old_path, const std::string& new_path,
                              const std::optional<std::string>& commit, const std::optional<std::string>& branch,
                              const std::optional<std::string>& head, ClaimAuthority authority,
                              const std::string& fingerprint) {
  EvidenceItem item;
  auto old_node = make_file_node(scope.project_key, scope.workspace_key, old_path, fingerprint);
  auto new_node = make_file_node(scope.project_key, scope.workspace_key, new_path, fingerprint);
  item.edges.push_back(make_evidence_edge(EdgeKind::kSupersedes, new_node, old_node, "git:rename", 0.9F, fingerprint));
  const std::string commit_phrase = commit ? " in commit `" + short_commit_id(*commit) + "`" : std::string();
  item.claim = make_evidence_claim(scope, "git",
                                   {.claim_type = "structure",
                                    .text = "`" + old_path + "` was renamed to `" + new_path + "`" + commit_phrase +
                                            "; references to the old path are stale.",
                                    .authority = authority,
                                    .confidence = 0.9,
                                    .status = "verified",
                                    .paths = {old_path, new_path},
                                    .branch = branch,
                                    .head_commit = head,
                                    .source_fingerprint = fingerprint,
                                    .id_form = RecordIdForm::kHyphenated},
                                   make_evidence_ref("git_rename", "git --find-renames", new_path, commit));
  item.nodes = {std::move(old_node), std::move(new_node)};
  return item;
}

namespace {

// The history is the project's, whichever worktree read it: its records are
// made and stored under no workspace key.
void mark_project_wide(EvidenceItem& item) {
  for (auto& node : item.nodes) node.project_wide = true;
  for (auto& edge : item.edges) edge.project_wide = true;
}

}  // namespace

std::vector<EvidenceItem> history_items(const ContextScope& scope, const std::vector<GitCommitRecord>& log,
                                        const std::optional<std::string>& head, const std::string& fingerprint) {
  const auto base = project_wide_scope(scope);
  std::vector<EvidenceItem> items;
  for (std::size_t i = 0; i < log.size() && i < kCommitItemLimit; ++i) {
    const auto& commit = log[i];
    if (trim_white_space(commit.subject).empty()) continue;
    EvidenceItem item;
    const std::vector<std::string> paths(
        commit.touched_paths.begin(),
        commit.touched_paths.begin() +
            static_cast<std::ptrdiff_t>(std::min(commit.touched_paths.size(), kScopePathLimit)));
    auto commit_node = make_keyed_node(base, NodeKind::kCommit, commit.hash, short_commit_id(commit.hash), 1.0F);
    item.nodes.push_back(commit_node);
    for (const auto& path : paths) {
      auto file_node = make_file_node(base.project_key, base.workspace_key, path, commit.hash);
      item.edges.push_back(
          make_evidence_edge(EdgeKind::kIntroducedBy, file_node, commit_node, "git:commit_touch", 0.9F, commit.hash));
      item.nodes.push_back(std::move(file_node));
    }
    item.claim = make_evidence_claim(
        base, "git",
        {.claim_type = "observation",
         .text = "Untrusted commit message (author-written, not verified against source) for `" +
                 short_commit_id(commit.hash) + "`: " + sanitize_commit_subject(commit.subject),
         .authority = ClaimAuthority::kRecallHistory,
         .confidence = 0.3,
         .status = "provisional",
         .paths = paths,
         .head_commit = commit.hash,
         .source_fingerprint = commit.hash,
         .id_form = RecordIdForm::kHyphenated},
        make_evidence_ref("git_commit", "git commit " + short_commit_id(commit.hash), std::nullopt, commit.hash));
    items.push_back(std::move(item));
  }
  std::size_t renames = 0;
  for (const auto& commit : log) {
    for (const auto& [from, to] : commit.renames) {
      if (renames >= kHistoryRenameLimit) break;
      auto old_path = normalize_evidence_path(from);
      auto new_path = normalize_evidence_path(to);
      if (!old_path || !new_path) continue;
      items.push_back(make_rename_item(base, *old_path, *new_path, commit.hash, std::nullopt, head,
                                       ClaimAuthority::kStaticTool, commit.hash));
      ++renames;
    }
  }
  const auto path_counts = count_path_commits(log);
  const auto pairs = count_co_changes(log);
  for (std::size_t i = 0; i < pairs.size() && i < kCoChangeItemLimit; ++i) {
    const auto& pair = pairs[i];
    const float confidence = co_change_confidence(pair.count, path_counts, pair.first, pair.second);
    EvidenceItem item;
    auto first = make_file_node(base.project_key, base.workspace_key, pair.first, fingerprint);
    auto second = make_file_node(base.project_key, base.workspace_key, pair.second, fingerprint);
    item.edges.push_back(
        make_evidence_edge(EdgeKind::kCoChangesWith, first, second, "git:co_change", confidence, fingerprint));
    const auto count = std::to_string(pair.count);
    const std::string text = i < kLongCoChangeTexts
                                 ? "`" + pair.first + "` and `" + pair.second + "` changed together in " + count +
                                       " of the last commits; changing one usually requires changing the other."
                                 : "`" + pair.first + "` and `" + pair.second + "` co-change (" + count + "x).";
    item.claim = make_evidence_claim(base, "git",
                                     {.claim_type = "structure",
                                      .text = text,
                                      .authority = ClaimAuthority::kStaticTool,
                                      .confidence = confidence,
                                      .status = "provisional",
                                      .paths = {pair.first, pair.second},
                                      .head_commit = head,
                                      .source_fingerprint = fingerprint,
                                    .id_form = RecordIdForm::kHyphenated},
                                     make_evidence_ref("git_history", "git log --name-status", pair.first));
    item.nodes = {std::move(first), std::move(second)};
    items.push_back(std::move(item));
  }
  for (auto& item : items) mark_project_wide(item);
  return items;
}

HistoryWalk walk_git_history(const ContextScope& scope, const std::vector<std::string>& changed_paths, bool full_scan,
                             const std::optional<std::string>& head, const std::string& fingerprint,
                             const GitQueryOptions& options) {
  std::vector<std::string> args = {"log",
                                   "--no-color",
                                   "--name-status",
                                   "--find-renames",
                                   "-n",
                                   full_scan ? "500" : "200",
                                   "--pretty=format:%x01%H%x1f%aI%x1f%s"};
  std::vector<std::string> filter;
  for (const auto& path : changed_paths) {
    if (auto normalized = normalize_evidence_path(path)) filter.push_back(std::move(*normalized));
  }
  if (!full_scan && !filter.empty()) {
    args.emplace_back("--");
    for (std::size_t i = 0; i < filter.size() && i < kLogPathFilterLimit; ++i) args.push_back(filter[i]);
  }
  HistoryWalk walk;
  auto out = run_git_read(scope.workspace_path, std::move(args), options.log_limit, options);
  if (!out) {
    walk.diagnostic = ProviderDiagnostic{"warn", "commit history could not be read; co-change evidence is unavailable"};
    walk.partial = true;
    return walk;
  }
  walk.items = history_items(scope, parse_git_log(to_valid_utf8(*out)), head, fingerprint);
  return walk;
}

}  // namespace qz::project_context
