/*
 * Runs the ctags evidence collector on small projects built in temporary folders and checks the
 * claims, graph nodes, edges and completion states it returns. Tag text is tested at two levels:
 * parse_ctags_symbols gets plain strings, while collect_syntax_evidence gets a folder and has to
 * find the tag file itself. One test carries the claims further, through candidate_of_claim into
 * is_stale_against_live_state, and does this for the LSIF collector as well. Each test builds its
 * own folders, so no state passes from one to the next.
 */
#include "project_context/evidence/syntax_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "project_context/evidence/semantic_provider.hpp"
#include "project_context/packet_compilation.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using evidence_testing::provider_request;
using evidence_testing::write_file;
using qz::testing::ScopedTempDir;

// A tag file written by a real ctags over two C files gives one claim per
// file with its symbols, symbol nodes and "defines" edges; pseudo-tags are
// not symbols.
TEST(SyntaxProviderTest, RealCtagsOutput) {
  ScopedTempDir dir;
  write_file(dir.path() / "src/main.c", "int helper(void) { return 1; }\nint main(void) { return helper(); }\n");
  write_file(dir.path() / "src/util.c", "static int counter;\nvoid bump(void) { ++counter; }\n");
  const std::string command =
      "cd " + qz::testing::shell_quote(dir.path().string()) + " && ctags -R --sort=yes -f tags src >/dev/null 2>&1";
  // The exit status is the only probe for the tool: a missing ctags and a failed run both skip the
  // test, as the command's output is discarded.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ctags";
  const auto output = collect_syntax_evidence(provider_request(dir.path()), {});
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  // The indexes below rely on one claim per file in path order, src/main.c before src/util.c.
  ASSERT_EQ(output.claims.size(), 2U);
  EXPECT_EQ(output.claims[0].claim_text,
            "`src/main.c` defines 2 symbol(s) according to the project's ctags artifact: helper, main.");
  EXPECT_EQ(output.claims[0].symbols, (std::vector<std::string>{"helper", "main"}));
  EXPECT_EQ(output.claims[0].evidence.front().source_uri, "ctags://src/main.c");
  EXPECT_EQ(output.claims[1].paths, std::vector<std::string>{"src/util.c"});
  // Two symbols in main.c plus counter and bump in util.c give 4 edges; the 6 nodes are those 4
  // symbols and their 2 files.
  const auto defines = std::count_if(output.edges.begin(), output.edges.end(),
                                     [](const GraphEdge& e) { return e.kind == EdgeKind::kDefines; });
  EXPECT_EQ(defines, 4);
  EXPECT_EQ(output.nodes.size(), 6U);
}

// The fault: a claim read from a tag file or a code index recorded the
// artifact's hash under the source file's path, so it counted as stale
// against that file's live fingerprint whenever the file was asked about.
TEST(SyntaxProviderTest, ArtifactClaimsStayFreshAgainstTheirFilesLiveContent) {
  struct Case {
    const char* name;
    // Both collectors have the same signature, so one loop body can test them through this
    // pointer.
    ProviderOutput (*collect)(const ProviderContext&, const sync::CancellationToken&);
    const char* artifact;
  };
  const Case cases[] = {{"ctags", collect_syntax_evidence, "tags"}, {"lsif", collect_semantic_evidence, "dump.lsif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    if (std::string_view(c.name) == "ctags") {
      write_file(dir.path() / "src/a.rs", "fn alpha() {}\n");
      write_file(dir.path() / "tags", "alpha\tsrc/a.rs\t/^fn alpha() {}$/;\"\tf\n");
    } else {
      evidence_testing::copy_lsif_fixture_project(dir.path());
      ASSERT_TRUE(std::filesystem::exists(dir.path() / "dump.lsif")) << "no fixture (QZ_SOURCE_DIR unset?)";
    }
    const auto output = c.collect(provider_request(dir.path()), {});
    std::size_t about_files = 0;
    for (const auto& claim : output.claims) {
      ASSERT_EQ(claim.paths.size(), 1U);
      const std::string& path = claim.paths.front();
      // A claim whose path is the artifact itself says nothing about a source file, so it has no
      // live content to compare with.
      if (path == c.artifact) continue;
      ++about_files;
      // Binary mode keeps the exact bytes, because the hash must match a fingerprint of the file
      // as stored.
      std::ifstream in(dir.path() / path, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      CompileLiveState live;
      // The fingerprint is the file's true present hash, so a claim that carried a different hash
      // for this path would be stale here.
      live.fingerprints = {{path, crypto::sha256_hex(content)}};
      EXPECT_FALSE(is_stale_against_live_state(candidate_of_claim(claim), live)) << path;
      // Once the file changed, the claim still goes through its job's invalidation.
      live.fingerprints.clear();
      // With the fingerprint gone, the changed path alone decides. Were it still there, the
      // fingerprint would win and the claim would stay fresh.
      live.packet.changed_paths = {path};
      EXPECT_TRUE(is_stale_against_live_state(candidate_of_claim(claim), live)) << path;
    }
    // Without this the test would pass on a collector that returned no claims, or only claims
    // about its artifact.
    EXPECT_GT(about_files, 0U);
  }
}

TEST(SyntaxProviderTest, TagLineParsing) {
  // The header, the blank line, the absolute path, the path through "..", the line without a tab
  // and the blank name all yield nothing. The backslash path becomes src/main.rs, so the two main
  // lines merge into one symbol. The last line counts although it has neither a third field nor a
  // newline.
  std::string text =
      "!_TAG_FILE_FORMAT\t2\n\nmain\tsrc\\main.rs\t/^fn main/;\"\tf\nmain\tsrc/main.rs\t1\n"
      "abs\t/home/u/p/a.rs\t1\nup\t../x.rs\t1\nnotab\n \tsrc/e.rs\t1\nlast\tsrc/z.rs";
  auto symbols = parse_ctags_symbols(text);
  EXPECT_FALSE(symbols.bounded);
  ASSERT_EQ(symbols.files.size(), 2U);
  EXPECT_EQ(symbols.files["src/main.rs"], std::vector<std::string>{"main"});
  EXPECT_EQ(symbols.files["src/z.rs"], std::vector<std::string>{"last"});

  std::string many;
  // Names s0 to s64 make 65 symbols for one file. The first 64 are kept in order, so the last is
  // s63, and bounded records that one was dropped.
  for (int i = 0; i < 65; ++i) many += "s" + std::to_string(i) + "\ta.rs\t1\n";
  symbols = parse_ctags_symbols(many);
  EXPECT_TRUE(symbols.bounded);
  EXPECT_EQ(symbols.files["a.rs"].size(), 64U);
  EXPECT_EQ(symbols.files["a.rs"].back(), "s63");

  std::string long_file;
  // The remainder spreads 20001 names over three files, 6667 for each, so f0.rs is again cut to 64
  // and the result is marked as bounded.
  for (int i = 0; i < 20001; ++i) long_file += "n" + std::to_string(i) + "\tf" + std::to_string(i % 3) + ".rs\t1\n";
  symbols = parse_ctags_symbols(long_file);
  EXPECT_TRUE(symbols.bounded);
  EXPECT_EQ(symbols.files["f0.rs"].size(), 64U);
}

// Which tag file is read, what a job's changed paths select, and the
// bounds and failures of the read.
TEST(SyntaxProviderTest, TagFileChoiceSelectionAndFailures) {
  {
    SCOPED_TRACE(".cache/tags only, pseudo-tags only");
    ScopedTempDir dir;
    // A tag file with only header lines is a complete read with no claims, not a failure.
    write_file(dir.path() / ".cache/tags", "!_TAG_FILE_SORTED\t1\n\n");
    EXPECT_EQ(find_tag_file(dir.path()), ".cache/tags");
    const auto output = collect_syntax_evidence(provider_request(dir.path()), {});
    EXPECT_EQ(output.completion, SourceCompletion::kComplete);
    EXPECT_TRUE(output.claims.empty());
  }
  {
    SCOPED_TRACE("changed paths");
    ScopedTempDir dir;
    write_file(dir.path() / "tags", "a\tsrc/a.rs\t1\nb\tsrc/b.rs\t1\n");
    // The tag file covers two sources, but only the one in the request's changed paths gets a
    // claim.
    const auto output = collect_syntax_evidence(provider_request(dir.path(), {"src/a.rs"}), {});
    ASSERT_EQ(output.claims.size(), 1U);
    EXPECT_THAT(output.claims.front().id, ::testing::MatchesRegex("claim-[0-9a-f]{32}"));
    EXPECT_THAT(output.claims.front().evidence.front().id, ::testing::MatchesRegex("ev-[0-9a-f]{32}"));
    // The file's node comes first and its symbol follows, which is why index 1 is checked below.
    ASSERT_EQ(output.nodes.size(), 2U);
    EXPECT_EQ(output.nodes[1].kind, NodeKind::kSymbol);
    EXPECT_FLOAT_EQ(output.nodes[1].confidence, 0.9F);
    // A path that leaves the project selects nothing by itself; the request is then treated as
    // having no selection, and both files come back.
    EXPECT_EQ(collect_syntax_evidence(provider_request(dir.path(), {"../x"}), {}).claims.size(), 2U);
  }
  {
    SCOPED_TRACE("2,500 files");
    ScopedTempDir dir;
    std::string text;
    // Adding 10000 gives every file a distinct name of equal length. Of the 2500 files 2000 get a
    // claim, and the cut shows as partial completion without a diagnostic.
    for (int i = 0; i < 2500; ++i) text += "f\tp" + std::to_string(10000 + i) + ".rs\t1\n";
    write_file(dir.path() / "tags", text);
    const auto output = collect_syntax_evidence(provider_request(dir.path()), {});
    EXPECT_EQ(output.completion, SourceCompletion::kPartial);
    EXPECT_EQ(output.claims.size(), 2000U);
    EXPECT_TRUE(output.diagnostics.empty());
  }
  {
    SCOPED_TRACE("unreadable, linked outside, absent");
    ScopedTempDir dir;
    ScopedTempDir outside;
    write_file(outside.path() / "tags", "x\ta.rs\t1\n");
    // A link that leads out of the project does not count as a tag file, so the result is the same
    // as having none: unsupported.
    std::filesystem::create_symlink(outside.path() / "tags", dir.path() / "tags");
    EXPECT_EQ(collect_syntax_evidence(provider_request(dir.path()), {}).completion, SourceCompletion::kUnsupported);
    write_file(dir.path() / "TAGS", "x\ta.rs\t1\n");
    // Root can read a file whatever its mode bits say, so the failure can only be provoked as
    // another user.
    if (::geteuid() != 0) {
      ::chmod((dir.path() / "TAGS").c_str(), 0);
      const auto output = collect_syntax_evidence(provider_request(dir.path()), {});
      // A tag file that exists but cannot be read is unavailable and carries a diagnostic, unlike
      // an absent one, which is unsupported.
      EXPECT_EQ(output.completion, SourceCompletion::kUnavailable);
      ASSERT_EQ(output.diagnostics.size(), 1U);
      EXPECT_EQ(output.diagnostics.front().message, "the parse artifact could not be read");
    }
    ScopedTempDir lsif_only;
    write_file(lsif_only.path() / "dump.lsif", "{}\n");
    // An LSIF dump alone is enough for the provider to report itself available, although the ctags
    // collector finds nothing it supports there.
    const SyntaxEvidenceProvider provider(lsif_only.path());
    EXPECT_EQ(provider.unavailable_reason(), std::nullopt);
    EXPECT_EQ(collect_syntax_evidence(provider_request(lsif_only.path()), {}).completion,
              SourceCompletion::kUnsupported);
  }
}

}  // namespace
}  // namespace qz::project_context
