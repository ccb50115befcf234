/*
 * Checks how a workspace listing becomes generic evidence, first through the path helpers and the
 * node cap alone, then through whole provider runs over real files in a temporary folder. The
 * fixture's add() writes a file and lists it under a hash made from its path; collect() sorts the
 * listing, builds a request with the keys `p` and `w`, and hands both to the provider with a
 * cache. That cache lives as long as the fixture, so a second collect() in one test meets the
 * records of the first. Expected graph nodes are found by rebuilding their ids from the same keys
 * and a path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "project_context/evidence/generic/generic_derivation.hpp"
#include "project_context/evidence/generic/generic_scan.hpp"
#include "project_context/evidence/generic_provider.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(GenericPathsTest, StemsDistancesReferencesAndExtensions) {
  // `App.test.tsx` loses both suffixes, while a name that starts with a dot comes back whole,
  // `.json` included.
  const std::pair<std::string_view, std::string_view> stems[] = {
      {"src/App.test.tsx", "App"}, {".eslintrc.json", ".eslintrc.json"}, {"Makefile", "Makefile"}};
  for (const auto& [path, stem] : stems) EXPECT_EQ(generic_file_stem(path), stem);
  // The test marker is taken from either end and the rest is lower-cased, so `test_parser.py` and
  // `ParserTest.java` meet at `parser`. `a_test.py` keeps its marker, where cutting it would leave
  // a single letter, and a path that ends in a slash has no file name to give a stem.
  const std::pair<std::string_view, std::optional<std::string>> test_stems[] = {
      {"test_parser.py", "parser"}, {"parser_test.go", "parser"}, {"ParserTest.java", "parser"},
      {"App.test.tsx", "app"},      {"a_test.py", "a_test"},      {"x/.test", ".test"}, {"dir/", std::nullopt}};
  for (const auto& [path, stem] : test_stems) EXPECT_EQ(test_file_stem(path), stem) << path;
  // The distance counts folder steps: one up from src and one down into tests make 2.
  EXPECT_EQ(directory_distance("src/a.ts", "tests/a.test.ts"), 2u);
  EXPECT_EQ(directory_distance("src/a.ts", "src/b.ts"), 0u);
  EXPECT_EQ(resolve_relative_reference("src", "./utils"), "src/utils");
  EXPECT_EQ(resolve_relative_reference("src", "../lib"), "lib");
  // The first `..` reaches the workspace root and the second would leave it, so there is no
  // result.
  EXPECT_EQ(resolve_relative_reference("src", "../../x"), std::nullopt);
  // The helper keeps the case of the extension; the claim about `logo.PNG` further down says
  // `png`, so the folding comes after this step.
  EXPECT_EQ(file_extension("logo.PNG"), "PNG");
  EXPECT_EQ(file_extension(".env"), std::nullopt);
  EXPECT_EQ(file_extension("a."), std::nullopt);
  EXPECT_TRUE(is_command_source_file("pkg/package.json"));
  EXPECT_FALSE(is_command_source_file("src/make.rs"));
  // Two names are shown and the remaining 3 - 2 = 1 becomes the count.
  EXPECT_EQ(join_sample_paths({"a", "b", "c"}, 2), "a, b, ... (+1 more)");
}

TEST(GenericScanTest, AnItemPastTheNodeCapIsCutNotDropped) {
  GenericCollection collection;
  // 7990 + 10 = 8000 nodes still fit and leave the flag off; the next five go past the cap and set
  // it.
  collection.nodes.resize(7990);
  push_generic_item(collection, StoredClaim{}, std::vector<GraphNode>(10), {});
  EXPECT_FALSE(collection.graph_capped);
  push_generic_item(collection, StoredClaim{}, std::vector<GraphNode>(5), {});
  EXPECT_TRUE(collection.graph_capped);
  EXPECT_EQ(collection.nodes.size(), kGenericNodeCap);
  // The second item loses nodes to the cap but still leaves its claim.
  EXPECT_EQ(collection.claims.size(), 2u);
}

class GenericProviderTest : public ::testing::Test {
 protected:
  void add(const std::string& path, const std::string& content, const std::string& classification) {
    std::filesystem::create_directories((dir.path() / path).parent_path());
    std::ofstream(dir.path() / path, std::ios::binary) << content;
    // The hash depends on the path alone, so writing a path again with other content would leave
    // its hash as it was.
    listing.files.push_back({.path = path,
                             .content_hash = "h-" + path,
                             .classification = classification,
                             .size = content.size()});
  }
  ProviderOutput collect() {
    // Sorting makes the result independent of the order of the add() calls, which matters where a
    // test picks claims by position.
    std::sort(listing.files.begin(), listing.files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    ProviderContext request;
    request.scope.project_key = "p";
    request.scope.workspace_key = "w";
    request.scope.workspace_path = dir.path().string();
    return collect_generic_evidence(request, listing, &cache, sync::CancellationToken());
  }
  std::vector<std::string> texts(const ProviderOutput& output) const {
    std::vector<std::string> out;
    for (const auto& claim : output.claims) out.push_back(claim.claim_text);
    return out;
  }
  testing::ScopedTempDir dir;
  WorkspaceListing listing;
  TextEvidenceCache cache;
};

TEST_F(GenericProviderTest, StructureOfASmallProject) {
  add("src/main.rs", "fn main() {}\n", "source");
  add("src/util/io.rs", "pub fn read() {}\n", "source");
  add("README.md", "# Demo\n", "docs");
  const auto output = collect();
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  const auto all = texts(output);
  const std::string name = dir.path().filename().string();
  // The claims are indexed up to 2 below, so a shorter list has to stop the test here.
  ASSERT_GE(all.size(), 3u);
  // The two directories are src and src/util. The workspace root is not counted in the sentence,
  // though it has a node of its own.
  EXPECT_EQ(all[0], "Project `" + name + "` contains 3 indexed files across 2 directories.");
  EXPECT_EQ(all[1], "Entry points by convention: src/main.rs.");
  EXPECT_EQ(all[2], "Module layout \u2014 top-level directories: src/ (2 files).");
  EXPECT_EQ(output.claims[0].authority, 6);
  EXPECT_EQ(output.claims[0].id.substr(0, 2), "c-");
  // 3 files, the documentation node, the root, src and src/util.
  EXPECT_EQ(output.nodes.size(), 7u);
  const auto readme = build_graph_node_id(NodeKind::kFile, "p", "w", "README.md");
  const auto root = build_graph_node_id(NodeKind::kDirectory, "p", "w", "");
  EXPECT_TRUE(std::any_of(output.edges.begin(), output.edges.end(), [&](const GraphEdge& e) {
    return e.kind == EdgeKind::kContains && e.from_id == root && e.to_id == readme;
  }));
  // A folder holds a folder without a content of its own: the stored edge
  // still names a fingerprint, the placeholder one.
  const auto src = build_graph_node_id(NodeKind::kDirectory, "p", "w", "src");
  const auto nested = std::find_if(output.edges.begin(), output.edges.end(), [&](const GraphEdge& e) {
    return e.kind == EdgeKind::kContains && e.from_id == root && e.to_id == src;
  });
  ASSERT_NE(nested, output.edges.end());
  EXPECT_EQ(nested->source_fingerprint, "unknown");
  EXPECT_EQ(nested->provenance, "generic:directory_contains");
}

TEST_F(GenericProviderTest, DerivedEvidence) {
  add("src/parser.py", "import x\n", "source");
  add("docs/parser.md", "see ../src/parser and lib/x\n", "docs");
  add("tests/parser_test.py", "from src/parser import y\n", "test");
  add("lib/x.ts", "export {}\n", "source");
  add("Makefile", "build:\n\tcc\n", "config");
  add("web/AGENTS.md", "- Do not push to main\n- Prefer small commits\n", "policy");
  add("bin/deploy", "#!/usr/bin/env bash\necho\n", "source");
  add("logo.PNG", "png", "binary");
  add("build.sh", "#!/usr/bin/env bash\n", "source");
  const auto output = collect();
  const auto all = texts(output);
  // docs/parser.md and src/parser.py share the stem `parser` and both lie two steps from tests/,
  // so distance does not decide; the claim names the one that sorts first.
  EXPECT_THAT(all, Contains("1 test file(s) pair with a same-stem source file by naming and directory proximity: "
                            "tests/parser_test.py -> docs/parser.md."));
  EXPECT_THAT(all, Contains(HasSubstr("textual path reference(s) across")));
  EXPECT_THAT(all, Contains("Declared make target `build` in `Makefile`: `make build`. Recorded as evidence only; "
                            "Project Context never executes project commands."));
  EXPECT_THAT(all, Contains("Project policy [web/AGENTS.md:1, scoped to web/]: Do not push to main"));
  // build.sh opens with the same interpreter line and is still not named here; unlike bin/deploy
  // it has an extension.
  EXPECT_THAT(all, Contains("Executable script(s) declaring interpreter `/usr/bin/env bash`: bin/deploy."));
  EXPECT_THAT(all, Contains("1 file(s) of unrecognized type `png` are indexed as generic text: logo.PNG. No symbols "
                            "or syntax relationships were inferred for them."));
  const auto policy = std::find_if(output.claims.begin(), output.claims.end(), [](const StoredClaim& c) {
    return c.claim_text.find("Do not push") != std::string::npos;
  });
  ASSERT_NE(policy, output.claims.end());
  EXPECT_TRUE(policy->negative_knowledge);
  // The scope is stored without the slash that the claim text shows.
  EXPECT_EQ(policy->paths, (std::vector<std::string>{"web"}));
  ASSERT_EQ(policy->evidence.size(), 1u);
  EXPECT_EQ(policy->evidence[0].source_uri, "web/AGENTS.md:1");
  // The document writes `../src/parser` and `lib/x` without extensions. The first resolves from
  // docs/, the second from the workspace root, and both edges end at the listed file with its
  // extension.
  const auto docs = build_graph_node_id(NodeKind::kFile, "p", "w", "docs/parser.md");
  std::vector<std::string> referenced;
  for (const auto& edge : output.edges) {
    if (edge.kind == EdgeKind::kImportsOrDependsOn && edge.from_id == docs) referenced.push_back(edge.to_id);
  }
  EXPECT_THAT(referenced, ::testing::UnorderedElementsAre(build_graph_node_id(NodeKind::kFile, "p", "w", "src/parser.py"),
                                                        build_graph_node_id(NodeKind::kFile, "p", "w", "lib/x.ts")));
  // The second run reads every record from the cache.
  EXPECT_GT(cache.size(), 0u);
  EXPECT_EQ(texts(collect()), all);
}

TEST_F(GenericProviderTest, EmptyListings) {
  // An empty listing that was read to its end means there is nothing to support; the same empty
  // listing marked as truncated counts as a failed read and brings a diagnostic.
  EXPECT_EQ(collect().completion, SourceCompletion::kUnsupported);
  listing.truncated = true;
  const auto failed = collect();
  EXPECT_EQ(failed.completion, SourceCompletion::kUnavailable);
  ASSERT_EQ(failed.diagnostics.size(), 1u);
  EXPECT_EQ(failed.diagnostics[0].message, "workspace could not be read");
}

}  // namespace
}  // namespace qz::project_context
