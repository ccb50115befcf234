#include "project_context/evidence/git/git_provider.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/git/git_history.hpp"
#include "project_context/evidence/git/live_git_state.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kGitSourceId = "git";

ProviderOutput empty_git_output(SourceCompletion completion) {
  ProviderOutput output;
  output.source_id = std::string(kGitSourceId);
  output.provider_version.clear();
  output.capability = SourceCapability::kGeneric;
  output.completion = completion;
  return output;
}

struct RepositoryFacts {
  std::optional<std::string> head;
  std::optional<std::string> branch;
  bool detached = false;
  std::optional<std::string> default_branch;
  std::optional<std::string> merge_base;
};

// Two or more lines of one query's output; nothing when it did not give `count`.
std::optional<std::vector<std::string>> query_lines(const std::filesystem::path& root, std::vector<std::string> args,
                                                    std::size_t count, const GitQueryOptions& options) {
  auto out = run_git_query(root, std::move(args), options);
  if (!out) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

RepositoryFacts read_repository_facts(const std::filesystem::path& root, const GitQueryOptions& options) {
  RepositoryFacts facts;
  std::optional<std::string> branch;
  // One start for both answers once there is a commit; before it, or on any
  // other refusal, each is asked alone so either can still be had.
  if (auto both = query_lines(root, {"rev-parse", "HEAD", "--abbrev-ref", "HEAD"}, 2, options)) {
    facts.head = std::move((*both)[0]);
    branch = std::move((*both)[1]);
  } else {
    facts.head = run_git_query(root, {"rev-parse", "HEAD"}, options);
    branch = run_git_query(root, {"rev-parse", "--abbrev-ref", "HEAD"}, options);
  }
  // Before the first commit HEAD names no object and rev-parse refuses it;
  // the branch it will start is still there as HEAD's symbolic target.
  if (!branch && !facts.head) branch = run_git_query(root, {"symbolic-ref", "--quiet", "--short", "HEAD"}, options);
  if (branch) {
    if (*branch == "HEAD") {
      facts.detached = true;
    } else {
      facts.branch = std::move(branch);
    }
  }
  facts.default_branch =
      run_git_query(root, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}, options);
  if (!facts.default_branch) {
    for (const char* name : {"origin/main", "origin/master", "main", "master"}) {
      if (run_git_query(root, {"rev-parse", "--verify", "--quiet", std::string(name) + "^{commit}"}, options)) {
        facts.default_branch = name;
        break;
      }
    }
  }
  if (facts.default_branch && facts.head) {
    facts.merge_base = run_git_query(root, {"merge-base", "HEAD", *facts.default_branch}, options);
  }
  return facts;
}

std::string repository_text(const RepositoryFacts& facts) {
  std::string text = "Git repository ";
  if (facts.branch) {
    text += "on branch `" + *facts.branch + "`";
  } else if (facts.detached) {
    text += "in detached HEAD state";
  } else {
    text += "on an unknown branch";
  }
  text += facts.head ? " at commit `" + short_commit_id(*facts.head) + "`" : std::string(" with no commits yet");
  text += ".";
  if (facts.default_branch && facts.merge_base) {
    text += " Work diverges from `" + *facts.default_branch + "` at merge-base `" + short_commit_id(*facts.merge_base) +
            "`.";
  } else if (facts.default_branch) {
    text += " Default branch is `" + *facts.default_branch + "`.";
  }
  return text;
}

EvidenceItem repository_item(const ContextScope& scope, const RepositoryFacts& facts) {
  EvidenceItem item;
  if (facts.branch) item.nodes.push_back(make_keyed_node(scope, NodeKind::kBranch, *facts.branch, *facts.branch, 1.0F));
  if (facts.head)
    item.nodes.push_back(make_keyed_node(scope, NodeKind::kCommit, *facts.head, short_commit_id(*facts.head), 1.0F));
  item.claim = make_evidence_claim(scope, kGitSourceId,
                                   {.claim_type = "environment",
                                    .text = repository_text(facts),
                                    .authority = ClaimAuthority::kLiveSource,
                                    .confidence = 1.0,
                                    .status = "verified",
                                    .branch = facts.branch,
                                    .head_commit = facts.head,
                                    .source_fingerprint = facts.head.value_or("no-head"),
                                    .id_form = RecordIdForm::kHyphenated},
                                   make_evidence_ref("git_repository", "git", std::nullopt, facts.head));
  return item;
}

std::optional<EvidenceItem> working_tree_item(const ContextScope& scope, const RepositoryFacts& facts,
                                              const LiveGitState& live, const std::optional<std::string>& operation,
                                              const std::string& fingerprint) {
  auto paths = live.changed_paths();
  if (!operation && paths.empty()) return std::nullopt;
  std::string text;
  if (operation) {
    text += "Repository is mid-" + *operation +
            "; the working tree is in a transient state and commands may behave differently. ";
  }
  if (!paths.empty()) {
    text += "Working tree has " + std::to_string(live.staged.size()) + " staged, " +
            std::to_string(live.unstaged.size()) + " unstaged, " + std::to_string(live.deleted.size()) +
            " deleted and " + std::to_string(live.untracked.size()) +
            " safe untracked path(s); uncommitted work is present.";
  }
  EvidenceItem item;
  for (std::size_t i = 0; i < paths.size() && i < kWorkingTreeNodeLimit; ++i) {
    item.nodes.push_back(make_file_node(scope.project_key, scope.workspace_key, paths[i], fingerprint));
  }
  item.claim = make_evidence_claim(scope, kGitSourceId,
                                   {.claim_type = "environment",
                                    .text = std::move(text),
                                    .authority = ClaimAuthority::kLiveSource,
                                    .confidence = 1.0,
                                    .status = "verified",
                                    .paths = std::move(paths),
                                    .branch = facts.branch,
                                    .head_commit = facts.head,
                                    .source_fingerprint = facts.head.value_or("no-head"),
                                    .id_form = RecordIdForm::kHyphenated},
                                   make_evidence_ref("git_status", "git status", std::nullopt, live.head));
  return item;
}

ProviderOutput finish_git_output(std::vector<EvidenceItem> items, std::vector<ProviderDiagnostic> diagnostics,
                                 SourceCompletion completion) {
  auto output = empty_git_output(completion);
  append_evidence_items(output, std::move(items), kGitItemLimit);
  output.diagnostics = std::move(diagnostics);
  return output;
}

}  // namespace

ProviderOutput gather_git_evidence(const ProviderContext& request, const sync::CancellationToken& cancel,
                                   const GitQueryOptions& options) {
  if (!request.scope.is_git) return empty_git_output(SourceCompletion::kUnsupported);
  const std::filesystem::path root = request.scope.workspace_path;
  std::optional<std::string> top_level, common_dir, git_dir;
  if (auto folders = query_lines(root,
                                 {"rev-parse", "--show-toplevel", "--path-format=absolute", "--git-common-dir",
                                  "--absolute-git-dir"},
                                 3, options)) {
    top_level = std::move((*folders)[0]);
    common_dir = std::move((*folders)[1]);
    git_dir = std::move((*folders)[2]);
  } else {
    top_level = run_git_query(root, {"rev-parse", "--show-toplevel"}, options);
    common_dir = run_git_query(root, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, options);
  }
  if (!top_level && !common_dir) {
    auto output = failed_provider_output(std::string(kGitSourceId), SourceCapability::kGeneric,
                                         "git repository could not be read; continuing as a non-git project");
    output.provider_version.clear();
    return output;
  }
  std::vector<ProviderDiagnostic> diagnostics;
  const auto facts = read_repository_facts(root, options);
  if (!facts.head) {
    diagnostics.push_back({"info", "repository has no commits yet; only working-tree evidence is available"});
  }
  const std::string fingerprint = facts.head.value_or("no-head");
  // The working tree as the live state reads it for every other reader:
  // at most 200 paths, safe untracked ones included.
  LiveGitRequest live_request = live_git_request(request.scope);
  live_request.include_untracked = true;
  live_request.max_fingerprinted = kLiveFingerprintLimit;
  live_request.limit = options.status_limit;
  live_request.program = options.program;
  const LiveGitState live = read_live_git_state(live_request);
  bool partial = false;
  if (live.partial) {
    diagnostics.push_back({"warn", "working-tree status was incomplete; path evidence may be missing"});
    partial = true;
  }
  // The checkout's own git folder first, then what the live state found.
  std::optional<std::string> operation = git_dir ? detect_git_operation(*git_dir) : std::nullopt;
  if (!operation) operation = live.operation;

  std::vector<EvidenceItem> items;
  items.push_back(repository_item(request.scope, facts));
  if (auto item = working_tree_item(request.scope, facts, live, operation, fingerprint))
    items.push_back(std::move(*item));
  for (std::size_t i = 0; i < live.renames.size() && i < kWorkingTreeRenameLimit; ++i) {
    items.push_back(make_rename_item(request.scope, live.renames[i].first, live.renames[i].second, facts.head,
                                     facts.branch, facts.head, ClaimAuthority::kLiveSource, fingerprint));
  }
  if (cancel.is_cancelled()) {
    diagnostics.push_back({"info", "collection was cancelled before the history walk"});
    return finish_git_output(std::move(items), std::move(diagnostics), SourceCompletion::kPartial);
  }
  // Only a rebuild walks the long history; every other run reads the recent
  // one, filtered to its changed paths when it has any.
  auto walk = walk_git_history(request.scope, request.paths, request.rebuild, facts.head, fingerprint, options);
  for (auto& item : walk.items) items.push_back(std::move(item));
  if (walk.diagnostic) diagnostics.push_back(std::move(*walk.diagnostic));
  partial = partial || walk.partial;
  return finish_git_output(std::move(items), std::move(diagnostics),
                           partial ? SourceCompletion::kPartial : SourceCompletion::kComplete);
}

ProviderOutput GitEvidenceProvider::collect(const ProviderContext& request, const sync::CancellationToken& cancel) {
  return gather_git_evidence(request, cancel, options_);
}

}  // namespace qz::project_context
