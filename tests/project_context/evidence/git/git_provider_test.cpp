/*
 * Checks the git evidence from three sides: whole runs over real repositories in temporary
 * folders, the lower steps on hand-written input, and runs in which a small shell script takes the
 * place of git to record its arguments or to hang. Whole runs go through gather_git_evidence(),
 * whose claims, edges, diagnostics and completion are compared. Of the lower steps,
 * parse_git_log() makes commit records, history_items() turns records into items, and
 * append_evidence_items() fills an output up to a limit. Commit hashes differ between runs, so a
 * test that needs one reads it back from the repository first.
 */
#include "project_context/evidence/git/git_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "project_context/evidence/evidence_test_support.hpp"
#include "project_context/evidence/git/git_history.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using evidence_testing::claim_texts;
using evidence_testing::provider_request;
using evidence_testing::write_file;
using qz::testing::GitRepo;
using qz::testing::ScopedTempDir;
using namespace std::chrono_literals;

// Severity and text are joined so that one comparison covers both, along with the order of the
// diagnostics.
std::vector<std::string> messages(const ProviderOutput& output) {
  std::vector<std::string> all;
  for (const auto& diagnostic : output.diagnostics) all.push_back(diagnostic.severity + ": " + diagnostic.message);
  return all;
}

// Counts by the start of the sentence, since the rest often holds paths or hashes that vary.
std::size_t count_starting(const ProviderOutput& output, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(output.claims.begin(), output.claims.end(), [&](const StoredClaim& c) {
    return c.claim_text.starts_with(prefix);
  }));
}

// The repository sentence for the states a checkout can be in, and the
// facts it rests on (no commits, detached, a default branch with its merge
// base, a merge in progress).
TEST(GitProviderTest, RepositoryAndWorkingTreeStates) {
  {
    // Each state gets a block and a repository of its own, so nothing carries over, and the trace
    // names the state when a check fails.
    SCOPED_TRACE("no commits");
    GitRepo repo;
    // The second argument holds the changed paths and the third marks the workspace as a git
    // repository; the last test leaves it off and sees no git started.
    const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
    ASSERT_FALSE(output.claims.empty());
    EXPECT_EQ(output.claims.front().claim_text, "Git repository on branch `main` with no commits yet.");
    EXPECT_EQ(output.claims.front().authority, static_cast<std::int64_t>(ClaimAuthority::kLiveSource));
    EXPECT_EQ(output.claims.front().status, "verified");
    EXPECT_FALSE(output.claims.front().head_commit.has_value());
    // The git records keep the hyphenated UUID form.
    EXPECT_THAT(output.claims.front().id, ::testing::MatchesRegex("claim-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"));
    EXPECT_THAT(output.claims.front().evidence.front().id,
                ::testing::MatchesRegex("ev-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"));
    // The log of an empty repository fails too: both diagnostics, partial.
    EXPECT_EQ(messages(output),
              (std::vector<std::string>{"info: repository has no commits yet; only working-tree evidence is available",
                                        "warn: commit history could not be read; co-change evidence is unavailable"}));
    EXPECT_EQ(output.completion, SourceCompletion::kPartial);
    ASSERT_EQ(output.nodes.size(), 1U);  // the branch, no commit
    EXPECT_EQ(output.nodes.front().kind, NodeKind::kBranch);
  }
  {
    SCOPED_TRACE("feature branch of main");
    GitRepo repo;
    repo.commit_file("a.txt", "1\n", "first");
    // Claims show the first 12 digits of a hash, so the expected one is cut to the same length. It
    // is read before the branch moves on, because this commit is the later merge base.
    const auto base = repo.git_output("rev-parse HEAD").substr(0, 12);
    repo.git("checkout -q -b feature");
    repo.commit_file("a.txt", "2\n", "second");
    const auto head = repo.git_output("rev-parse HEAD").substr(0, 12);
    const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
    ASSERT_FALSE(output.claims.empty());
    EXPECT_EQ(output.claims.front().claim_text, "Git repository on branch `feature` at commit `" + head +
                                                    "`. Work diverges from `main` at merge-base `" + base + "`.");
    EXPECT_EQ(output.completion, SourceCompletion::kComplete);
    EXPECT_TRUE(output.diagnostics.empty());
  }
  {
    SCOPED_TRACE("detached");
    GitRepo repo;
    repo.commit_file("a.txt", "1\n", "first");
    repo.commit_file("a.txt", "2\n", "second");
    // HEAD~1 is an ancestor of main, so the merge base is the checked-out commit itself and the
    // same hash appears twice in the sentence.
    repo.git("checkout -q --detach HEAD~1");
    const auto head = repo.git_output("rev-parse HEAD").substr(0, 12);
    const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
    ASSERT_FALSE(output.claims.empty());
    EXPECT_EQ(output.claims.front().claim_text, "Git repository in detached HEAD state at commit `" + head +
                                                    "`. Work diverges from `main` at merge-base `" + head + "`.");
    // A detached checkout leaves the branch unset rather than giving it an empty name.
    EXPECT_FALSE(output.claims.front().branch.has_value());
  }
  {
    SCOPED_TRACE("merge in progress");
    GitRepo repo;
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("checkout -q -b side");
    repo.git("commit -q --allow-empty -m side");  // merging it changes no file
    repo.git("checkout -q main");
    repo.commit_file("b.txt", "main\n", "main");
    // `--no-commit` stops ahead of the merge commit, so the merge is still open when the state is
    // read.
    repo.git("merge --no-commit --no-ff side");
    const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
    // The operation claim is expected right after the repository sentence, so two claims must
    // exist before the second is read.
    ASSERT_GE(output.claims.size(), 2U);
    EXPECT_EQ(
        output.claims[1].claim_text,
        "Repository is mid-merge; the working tree is in a transient state and commands may behave differently. ");
    EXPECT_TRUE(output.claims[1].paths.empty());
  }
  {
    SCOPED_TRACE("clean tree");
    GitRepo repo;
    repo.commit_file("a.txt", "1\n", "first");
    const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
    // A clean tree leaves the sentence out altogether instead of giving one full of zeros.
    EXPECT_EQ(count_starting(output, "Working tree has"), 0U);
    EXPECT_EQ(count_starting(output, "Repository is mid-"), 0U);
  }
}

// Forty staged renames give sixteen rename items whose `supersedes` edge
// runs from the new path to the old one; the working-tree sentence counts
// the live state's lists (a staged rename is a staged path, a path that is
// staged and unstaged is in both) but names each path once.
TEST(GitProviderTest, WorkingTreeRenamesAndCounts) {
  GitRepo repo;
  // Each file has content of its own, so git can pair each old name with exactly one new name.
  for (int i = 0; i < 40; ++i) repo.write("old" + std::to_string(i) + ".txt", "content " + std::to_string(i) + "\n");
  repo.write("both.txt", "1\n");
  repo.git("add -A");
  repo.git("commit -q -m files");
  for (int i = 0; i < 40; ++i) repo.git("mv old" + std::to_string(i) + ".txt new" + std::to_string(i) + ".txt");
  // Staged as `2` and then changed to `3`, the file differs from the commit in the index and from
  // the index on disk, which puts it in both lists.
  repo.write("both.txt", "2\n");
  repo.git("add both.txt");
  repo.write("both.txt", "3\n");
  const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
  EXPECT_EQ(count_starting(output, "`old"), 16U);
  const auto working = std::find_if(output.claims.begin(), output.claims.end(),
                                    [](const StoredClaim& c) { return c.claim_text.starts_with("Working tree has"); });
  ASSERT_NE(working, output.claims.end());
  // 41 staged paths are the 40 renames plus both.txt; the single unstaged path is both.txt again.
  EXPECT_EQ(
      working->claim_text,
      "Working tree has 41 staged, 1 unstaged, 0 deleted and 0 safe untracked path(s); uncommitted work is present.");
  EXPECT_EQ(std::count(working->paths.begin(), working->paths.end(), "both.txt"), 1);
  const auto renamed = std::find_if(output.claims.begin(), output.claims.end(), [](const StoredClaim& c) {
    return c.claim_text.starts_with("`old0.txt` was renamed to `new0.txt` in commit `");
  });
  ASSERT_NE(renamed, output.claims.end());
  // A node id depends on the project and workspace keys, so the expected nodes are built with
  // both, here 64 letters each, to match the ends of the edge.
  const auto old_node = make_file_node(std::string(64, 'a'), std::string(64, 'b'), "old0.txt", "");
  const auto new_node = make_file_node(std::string(64, 'a'), std::string(64, 'b'), "new0.txt", "");
  EXPECT_TRUE(std::any_of(output.edges.begin(), output.edges.end(), [&](const GraphEdge& e) {
    return e.kind == EdgeKind::kSupersedes && e.from_id == new_node.id && e.to_id == old_node.id;
  }));
}

// History: commit claims quote the subject escaped, a rename of a past
// commit keeps a non-ASCII name whole (git quotes it as octal escapes), and
// the co-change pair comes with its edge.
TEST(GitProviderTest, HistoryCommitsRenamesAndCoChanges) {
  GitRepo repo;
  repo.write("caf\xc3\xa9.rs", "fn a() {}\n");
  repo.write("b.rs", "1\n");
  repo.git("add -A");
  // The subject needs quoting because the shell would take `<`, `>` and `&` as operators.
  repo.git("commit -q -m " + qz::testing::shell_quote("Fix <b> & more"));
  // Each round changes b.rs and c.rs in one commit, which makes the pair count 3. The first commit
  // also touches b.rs, but without c.rs, so it adds nothing to the pair.
  for (int i = 0; i < 3; ++i) {
    repo.write("b.rs", std::to_string(i) + "\n");
    repo.write("c.rs", std::to_string(i) + "\n");
    repo.git("add -A");
    repo.git("commit -q -m pair" + std::to_string(i));
  }
  repo.git("mv caf\xc3\xa9.rs na\xc3\xafve.rs");
  repo.git("commit -q -m rename");
  const auto output = gather_git_evidence(provider_request(repo.path(), {}, true), {});
  EXPECT_EQ(output.completion, SourceCompletion::kComplete) << ::testing::PrintToString(messages(output));
  const auto all = claim_texts(output);
  // One first commit, three pair commits and the rename make 5.
  EXPECT_EQ(count_starting(output, "Untrusted commit message"), 5U);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const std::string& t) { return t.ends_with("`: Fix &lt;b&gt; &amp; more"); }));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& t) {
    return t.starts_with("`caf\xc3\xa9.rs` was renamed to `na\xc3\xafve.rs` in commit `");
  })) << ::testing::PrintToString(all);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& t) {
    return t ==
           "`b.rs` and `c.rs` changed together in 3 of the last commits; changing one usually requires changing "
           "the other.";
  }));
  for (const auto& claim : output.claims) {
    // An octal escape such as `\303` whose backslash was turned into a slash would show up as
    // `/303`, so this catches a quoted name that was taken for a path.
    for (const auto& path : claim.paths) EXPECT_EQ(path.find("/303"), std::string::npos) << path;
  }
  // The history is the project's, the repository sentence the workspace's.
  for (const auto& claim : output.claims) {
    // An empty workspace key marks a claim of the whole project; the repository sentence is the
    // one that must carry a key.
    EXPECT_EQ(claim.workspace_key.empty(), !claim.claim_text.starts_with("Git repository")) << claim.claim_text;
  }
  // The empty workspace key gives the id of the project-wide node, unlike the nodes of the rename
  // test, which belong to one workspace.
  const auto wide = make_file_node(std::string(64, 'a'), "", "c.rs", "");
  EXPECT_TRUE(std::any_of(output.nodes.begin(), output.nodes.end(),
                          [&](const GraphNode& n) { return n.id == wide.id && n.project_wide; }));
  EXPECT_TRUE(std::all_of(output.edges.begin(), output.edges.end(), [](const GraphEdge& e) { return e.project_wide; }));
}

TEST(GitProviderTest, LogParsingAndCoChangeCounting) {
  // The octal escapes 303 and 251 are the bytes C3 and A9, which together are one accented letter
  // in UTF-8.
  EXPECT_EQ(unquote_git_path("\"caf\\303\\251.rs\""), "caf\xc3\xa9.rs");
  EXPECT_EQ(unquote_git_path("\"a\\tb\\\"c\\\\d\""), "a\tb\"c\\d");
  // Quotes inside a name do not count: without a quote at the start the text is returned as it is.
  EXPECT_EQ(unquote_git_path("plain \"x\".rs"), "plain \"x\".rs");

  // Byte 01 opens a commit and byte 1F ends its hash and its date; the file lines follow, split by
  // tabs. The literals are broken after `\x1f` because a hex escape takes in the hex digits that
  // follow it, and both `2024` and `d` begin with one.
  const auto log = parse_git_log(
      "\x01h1\x1f"
      "2024-01-01\x1f Subject \n\nM\tsrc/a.rs\nR090\told.rs\tnew.rs\nD\t/abs/x.rs\nM\ta.rs\r\n"
      "\x01h2\x1f"
      "d\x1f\nR100\t../up.rs\tin.rs\nbroken line\n\x01\x1f"
      "d\x1fno hash\nM\tz.rs\n");
  // The third commit has an empty hash and is dropped together with its file line.
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].subject, "Subject");
  // The rename adds its new path, the absolute path is left out, and the last name loses its
  // carriage return.
  EXPECT_EQ(log[0].touched_paths, (std::vector<std::string>{"src/a.rs", "new.rs", "a.rs"}));
  EXPECT_EQ(log[1].renames.size(), 1U);
  ContextScope scope;
  const auto items = history_items(scope, log, "h1", "h1");
  // h2 has no subject (no commit item); its rename has a ".." path and is skipped.
  EXPECT_EQ(
      std::count_if(items.begin(), items.end(),
                    [](const EvidenceItem& i) { return i.claim.claim_text.find("was renamed") != std::string::npos; }),
      1);

  struct Case {
    std::uint32_t count, first_commits, second_commits;
    float confidence;
  };
  // In the third case `a` has 10 commits, each of them shared with `b`, and the confidence is
  // still 0.95 rather than 1.
  for (const auto& c : {Case{3, 3, 6, 0.6F}, Case{1, 10, 10, 0.05F}, Case{10, 10, 12, 0.95F}}) {
    const std::map<std::string, std::uint32_t, std::less<>> counts = {{"a", c.first_commits}, {"b", c.second_commits}};
    EXPECT_FLOAT_EQ(co_change_confidence(c.count, counts, "a", "b"), c.confidence);
  }

  auto commit_of = [](std::size_t paths) {
    GitCommitRecord record;
    record.hash = "h" + std::to_string(paths);
    // Starting at 100 gives the names equal length, so they sort in the order of their numbers.
    for (std::size_t i = 0; i < paths; ++i) record.touched_paths.push_back("p" + std::to_string(100 + i));
    return record;
  };
  // A commit with 26 paths gives no pairs at all, while 25 paths give each pair once: 25 * 24 / 2
  // = 300.
  EXPECT_EQ(count_co_changes({commit_of(26)}).size(), 0U);
  EXPECT_EQ(count_co_changes({commit_of(25)}).size(), 300U);
  // The paths are out of order on purpose: a pair must come out sorted by name whatever the order
  // in the commit.
  GitCommitRecord x{"x", "s", {"b.rs", "a.rs", "c.rs"}, {}};
  const auto pairs = count_co_changes({x, commit_of(2), x});
  // The three files of `x` make three pairs, counted twice because `x` is passed twice, and the
  // two-path commit adds a fourth. Higher counts come first, so the pair seen once is last.
  ASSERT_EQ(pairs.size(), 4U);
  EXPECT_EQ(pairs[0].first, "a.rs");
  EXPECT_EQ(pairs[0].second, "b.rs");
  EXPECT_EQ(pairs[1].second, "c.rs");
  EXPECT_EQ(pairs[3].count, 1U);
}

// A wide history fills the output to its 128 items; the co-change items go
// first, the repository and commit items stay. Past 32 pairs the text is the
// short form.
TEST(GitProviderTest, OutputKeepsTheFirst128Items) {
  // Thirty commits over the same 25 files give 300 pairs, each seen 30 times.
  std::vector<GitCommitRecord> log;
  for (int c = 0; c < 30; ++c) {
    GitCommitRecord record{"c" + std::to_string(c), "commit " + std::to_string(c), {}, {}};
    for (int p = 0; p < 25; ++p) record.touched_paths.push_back("f" + std::to_string(p) + ".rs");
    log.push_back(record);
  }
  ContextScope scope;
  const auto items = history_items(scope, log, std::nullopt, "no-head");
  // Commit items stop at 20 although the log has 30 commits, so the pairs start at index 20.
  EXPECT_EQ(items.size(), 20U + 300U);
  // `co-change (30x).` has 16 characters, so finding it at size - 16 means that the text ends with
  // it. Index 20 + 32 is the 33rd pair, the first in the short form; the one before it still has
  // the long sentence.
  EXPECT_EQ(items[20 + 32].claim.claim_text.find("co-change (30x)."), items[20 + 32].claim.claim_text.size() - 16);
  EXPECT_NE(items[20 + 31].claim.claim_text.find("changed together in 30"), std::string::npos);
  ProviderOutput output;
  append_evidence_items(output, items, kGitItemLimit);
  // The 20 commit items come first in the list, so the cut at 128 leaves them and 108 pairs. Index
  // 19 is the last commit item.
  EXPECT_EQ(output.claims.size(), 128U);
  EXPECT_EQ(output.claims[19].claim_text.rfind("Untrusted commit message", 0), 0U);
}

// The history read: the recent 200 commits, filtered to the run's changed
// paths (in their canonical form, those that have none left out); a rebuild
// reads 500 and filters nothing.
TEST(GitProviderTest, HistoryReadLimitAndPathFilter) {
  GitRepo repo;
  repo.commit_file("a.txt", "1\n", "first");
  ScopedTempDir dir;
  const auto logged = dir.path() / "log-args";
  const auto program = dir.path() / "git";
  // The script notes its arguments when ` log ` is among them and then passes everything on to the
  // real git, so the run goes on as usual. The blanks around `$*` let the word match wherever it
  // stands.
  std::ofstream(program) << "#!/bin/sh\ncase \" $* \" in *\" log \"*) printf '%s\\n' \"$*\" >> " << logged.string()
                         << " ;; esac\nexec git \"$@\"\n";
  ::chmod(program.c_str(), 0755);
  // The tail is what follows the rename option on the command line. Where it has no ` -- ` part,
  // no path filter was passed, as in the rebuild case, whose request does name a path.
  const struct {
    std::vector<std::string> paths;
    bool rebuild;
    std::string tail;
  } cases[] = {
      {{}, false, "-n 200 --pretty=format:%x01%H%x1f%aI%x1f%s"},
      {{"a\\b.rs", "../x"}, false, "-n 200 --pretty=format:%x01%H%x1f%aI%x1f%s -- a/b.rs"},
      {{"a.txt"}, true, "-n 500 --pretty=format:%x01%H%x1f%aI%x1f%s"},
  };
  for (const auto& c : cases) {
    // The script appends, so the log has to go before each case, or the first line would still be
    // that of the case before.
    std::filesystem::remove(logged);
    auto request = provider_request(repo.path(), c.paths, true);
    request.rebuild = c.rebuild;
    (void)gather_git_evidence(request, {}, GitQueryOptions{.program = program});
    std::ifstream in(logged);
    std::string line;
    std::getline(in, line);
    const auto options = line.find("--name-status --find-renames ");
    // Without this stop, a missing option would make the offset in the next check meaningless.
    ASSERT_NE(options, std::string::npos) << line;
    // `--name-status --find-renames ` is 29 characters long with its closing blank, so the rest
    // starts right behind it.
    EXPECT_EQ(line.substr(options + 29), c.tail) << c.rebuild;
  }
}

// A git that never answers costs each query its time limit and gives the
// failure output; a workspace that is no repository starts no git at all.
TEST(GitProviderTest, SlowGitAndNonRepositories) {
  ScopedTempDir dir;
  const auto marker = dir.path() / "started";
  const auto program = dir.path() / "git";
  // The marker is made before the sleep, so it shows that the program was started even when it is
  // stopped later. `exec` lets sleep take over the shell's process, so ending that process ends
  // the sleep as well.
  std::ofstream(program) << "#!/bin/sh\ntouch " << marker.string() << "\nexec sleep 30\n";
  ::chmod(program.c_str(), 0755);
  // 200 ms is far below the 30 seconds of the sleep, so each query runs into its limit.
  GitQueryOptions options{.program = program, .query_limit = 200ms, .status_limit = 200ms, .log_limit = 200ms};
  {
    // The folder is not marked as a repository here, and this run comes first so that the marker
    // cannot stem from the other one.
    const auto output = gather_git_evidence(provider_request(dir.path()), {}, options);
    EXPECT_EQ(output.completion, SourceCompletion::kUnsupported);
    EXPECT_TRUE(output.diagnostics.empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  const auto started = std::chrono::steady_clock::now();
  const auto output = gather_git_evidence(provider_request(dir.path(), {}, true), {}, options);
  // Ten seconds leave room for several queries of 200 ms but not for a single full sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(output.completion, SourceCompletion::kUnavailable);
  EXPECT_EQ(messages(output),
            std::vector<std::string>{"error: git repository could not be read; continuing as a non-git project"});
  // The marker proves that the failure came from a program that ran and did not answer, not from
  // one that could not be started.
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace qz::project_context
