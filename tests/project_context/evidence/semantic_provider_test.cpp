/*
 * Tests how a semantic index in a project is found, read and turned into claims.
 * discover_semantic_artifact picks one file, parse_lsif_dump reads LSIF lines into symbols per
 * document, and collect_semantic_evidence makes a claim per document with symbols and then a
 * summary. A symbol belongs to a document through a path of edges: contains from document to
 * range, next through result sets, and moniker to the name. The tests therefore vary line order,
 * size limits and the form of URIs.
 */
#include "project_context/evidence/semantic_provider.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using evidence_testing::copy_lsif_fixture_project;
using evidence_testing::provider_request;
using evidence_testing::write_file;
using qz::testing::ScopedTempDir;

// A small dump: two documents, ranges linked to result sets by `next`,
// monikers on both; ids as numbers and as strings name the same vertex.
std::string small_dump(const std::filesystem::path& root) {
  const auto file = "file://" + root.string();
  // Document 2 holds range 4, which reaches moniker 10 through result set 6, while document 3
  // holds range 5 with moniker 11 straight on it. The line that isn't JSON, the blank one and the
  // https document must add nothing to the counts, nor make the result partial.
  return "{\"id\":1,\"type\":\"vertex\",\"label\":\"metaData\",\"version\":\"0.4.3\"}\n"
         "{\"id\":2,\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"" +
         file +
         "/src/a%20b.ts\"}\n"
         "{\"id\":\"3\",\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"" +
         file +
         "/src/util.ts\"}\n"
         "{\"id\":4,\"type\":\"vertex\",\"label\":\"range\"}\n"
         "{\"id\":5,\"type\":\"vertex\",\"label\":\"range\"}\n"
         "{\"id\":6,\"type\":\"vertex\",\"label\":\"resultSet\"}\n"
         "{\"id\":7,\"type\":\"edge\",\"label\":\"contains\",\"outV\":\"2\",\"inVs\":[4]}\n"
         "{\"id\":8,\"type\":\"edge\",\"label\":\"contains\",\"outV\":3,\"inVs\":[\"5\"]}\n"
         "{\"id\":9,\"type\":\"edge\",\"label\":\"next\",\"outV\":4,\"inV\":6}\n"
         "{\"id\":10,\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"src/a:Parser#parse().\"}\n"
         "{\"id\":11,\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"util:helper\"}\n"
         "{\"id\":12,\"type\":\"edge\",\"label\":\"moniker\",\"outV\":6,\"inV\":10}\n"
         "{\"id\":13,\"type\":\"edge\",\"label\":\"textDocument/moniker\",\"outV\":\"5\",\"inV\":\"11\"}\n"
         "not json\n\n"
         "{\"id\":14,\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"https://example.invalid/x.ts\"}\n";
}

TEST(SemanticProviderTest, HandMadeLsifDump) {
  ScopedTempDir dir;
  write_file(dir.path() / "dump.lsif", small_dump(dir.path()));
  const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  ASSERT_EQ(output.claims.size(), 3U);
  EXPECT_EQ(output.claims[0].claim_text, "The project's semantic index resolves 1 symbol(s) in `src/a b.ts`: parse().");
  EXPECT_EQ(output.claims[1].claim_text, "The project's semantic index resolves 1 symbol(s) in `src/util.ts`: helper.");
  EXPECT_EQ(output.claims[2].claim_text,
            "`dump.lsif` is a semantic index covering 2 document(s), 2 symbol(s), and 2 symbol occurrence(s).");
  EXPECT_EQ(output.claims[0].evidence.front().source_uri, "semantic://src/a b.ts");
  EXPECT_EQ(output.claims[0].authority, 5);
  // One symbol in each of two documents gives two edges; the fixture below gives four for two in
  // each.
  EXPECT_EQ(output.edges.size(), 2U);

  // A job naming one document gets that document alone, without the summary.
  const auto one = collect_semantic_evidence(provider_request(dir.path(), {"src/util.ts"}), {});
  ASSERT_EQ(one.claims.size(), 1U);
  EXPECT_NE(one.claims[0].claim_text.find("src/util.ts"), std::string::npos);
  // A job whose sole path climbs out of the project gets all three claims, as if it had named no
  // path.
  EXPECT_EQ(collect_semantic_evidence(provider_request(dir.path(), {"../x"}), {}).claims.size(), 3U);
}

// The checked-in dump, written as an indexer writes one: each document's
// ranges, result sets, monikers and results first, its "contains" edge last.
TEST(SemanticProviderTest, ADumpInTheOrderIndexersWriteIt) {
  ScopedTempDir dir;
  copy_lsif_fixture_project(dir.path());
  // Stops here with a plain message when the fixture was not copied, so the mismatches that would
  // follow aren't taken for parser errors.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "src/greeter.ts")) << "no fixture (QZ_SOURCE_DIR unset?)";
  const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  EXPECT_EQ(evidence_testing::claim_texts(output),
            (std::vector<std::string>{
                "The project's semantic index resolves 2 symbol(s) in `src/greeter.ts`: Greeter, greet.",
                "The project's semantic index resolves 2 symbol(s) in `src/main.ts`: main, banner.",
                "`dump.lsif` is a semantic index covering 2 document(s), 4 symbol(s), and 7 symbol occurrence(s)."}));
  ASSERT_EQ(output.claims.size(), 3U);
  EXPECT_EQ(output.claims[0].symbols, (std::vector<std::string>{"Greeter", "greet"}));
  EXPECT_EQ(output.claims[0].paths, (std::vector<std::string>{"src/greeter.ts"}));
  EXPECT_EQ(output.edges.size(), 4U);
}

// One symbol reached through a chain of result sets, in the orders a dump
// may take: the document's "contains" edge first or last, the chain written
// tail first, the edge even before its document vertex.
TEST(SemanticProviderTest, MembershipDoesNotDependOnTheOrderOfTheLines) {
  const std::string document = R"({"id":1,"type":"vertex","label":"document","uri":"src/a.ts"})";
  // The way to the name is range 2, result set 3, result set 4, moniker 5. The last part of the
  // identifier, read, is the symbol.
  const std::string vertices =
      R"({"id":2,"type":"vertex","label":"range"})"
      "\n"
      R"({"id":3,"type":"vertex","label":"resultSet"})"
      "\n"
      R"({"id":4,"type":"vertex","label":"resultSet"})"
      "\n"
      R"({"id":5,"type":"vertex","label":"moniker","identifier":"src/a:Reader.read"})";
  const std::string contains = R"({"id":6,"type":"edge","label":"contains","outV":1,"inVs":[2]})";
  const std::string range_next = R"({"id":7,"type":"edge","label":"next","outV":2,"inV":3})";
  const std::string set_next = R"({"id":8,"type":"edge","label":"next","outV":3,"inV":4})";
  const std::string moniker = R"({"id":9,"type":"edge","label":"moniker","outV":4,"inV":5})";
  // Just the line order differs between the cases, so one expected map serves them all. Membership
  // can't be settled while reading: in the third case the moniker is linked to set 4 before range
  // 2 is linked to set 3.
  const std::pair<const char*, std::vector<std::string>> orders[] = {
      {"contains first", {document, vertices, contains, range_next, set_next, moniker}},
      {"contains last", {document, vertices, range_next, set_next, moniker, contains}},
      {"chain tail first", {document, vertices, set_next, moniker, range_next, contains}},
      {"contains before its document", {vertices, contains, set_next, range_next, moniker, document}},
  };
  ScopedTempDir dir;
  for (const auto& [name, lines] : orders) {
    SCOPED_TRACE(name);
    std::string dump;
    for (const auto& line : lines) dump += line + "\n";
    const auto index = parse_lsif_dump(dump, dir.path());
    EXPECT_FALSE(index.truncated);
    EXPECT_EQ(index.symbols_by_document,
              (std::map<std::string, std::vector<std::string>>{{"src/a.ts", {"read"}}}));
  }
}

TEST(SemanticProviderTest, BoundsScipAndEmptyDumps) {
  // Both positions of the contains edge must give the same cut. With the edge last, no moniker can
  // be tied to the document until the final line.
  for (const bool contains_last : {false, true}) {
    SCOPED_TRACE(contains_last ? "70 monikers in one document, contains last" : "70 monikers in one document");
    ScopedTempDir dir;
    const std::string contains = "{\"id\":3,\"type\":\"edge\",\"label\":\"contains\",\"outV\":1,\"inVs\":[2]}\n";
    std::string dump =
        "{\"id\":1,\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"src/a.ts\"}\n"
        "{\"id\":2,\"type\":\"vertex\",\"label\":\"range\"}\n";
    if (!contains_last) dump += contains;
    for (int i = 0; i < 70; ++i) {
      // Ids start at 100 to keep clear of 1 to 3, and edge ids get a leading e so they can't equal
      // a moniker's id.
      const auto id = std::to_string(100 + i);
      dump += "{\"id\":" + id + ",\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"m:s" + id + "\"}\n";
      dump += "{\"id\":\"e" + id + "\",\"type\":\"edge\",\"label\":\"moniker\",\"outV\":2,\"inV\":" + id + "}\n";
    }
    if (contains_last) dump += contains;
    write_file(dir.path() / "index.lsif", dump);
    const auto index = parse_lsif_dump(dump, dir.path());
    EXPECT_TRUE(index.truncated);
    // All 70 are counted, while the list for one document stops at 64 and still begins with the
    // first, s100. Cutting that list is enough to set truncated.
    EXPECT_EQ(index.symbol_count, 70U);
    ASSERT_TRUE(index.symbols_by_document.contains("src/a.ts"));
    EXPECT_EQ(index.symbols_by_document.at("src/a.ts").size(), 64U);
    EXPECT_EQ(index.symbols_by_document.at("src/a.ts").front(), "s100");
    const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
    EXPECT_EQ(output.completion, SourceCompletion::kPartial);
    ASSERT_EQ(output.diagnostics.size(), 1U);
    EXPECT_EQ(output.diagnostics.front().message, "the semantic index artifact was read up to its bound");
  }
  {
    SCOPED_TRACE("a contains edge beyond the line bound");
    std::string dump =
        "{\"id\":1,\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"src/a.ts\"}\n"
        "{\"id\":2,\"type\":\"vertex\",\"label\":\"range\"}\n"
        "{\"id\":3,\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"a:f\"}\n"
        "{\"id\":4,\"type\":\"edge\",\"label\":\"moniker\",\"outV\":2,\"inV\":3}\n";
    // Four lines are in place, and this many empty ones fill the limit exactly. The contains edge
    // is then line kLsifLineLimit + 1 and isn't read, so the symbol is counted but has no
    // document.
    dump += std::string(kLsifLineLimit - 4, '\n');
    dump += "{\"id\":5,\"type\":\"edge\",\"label\":\"contains\",\"outV\":1,\"inVs\":[2]}\n";
    ScopedTempDir dir;
    const auto index = parse_lsif_dump(dump, dir.path());
    EXPECT_TRUE(index.truncated);
    EXPECT_EQ(index.symbol_count, 1U);
    EXPECT_TRUE(index.symbols_by_document.empty());
  }
  {
    SCOPED_TRACE("SCIP presence");
    ScopedTempDir dir;
    // Ten x are no real index, so the claim rests on the file's name, size and hash, and
    // completion is partial. The dump.lsif beside it is not used, as the SCIP file in .cache is
    // chosen first.
    write_file(dir.path() / ".cache/index.scip", std::string(10, 'x'));
    write_file(dir.path() / "dump.lsif", "");
    const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
    EXPECT_EQ(output.completion, SourceCompletion::kPartial);
    ASSERT_EQ(output.claims.size(), 1U);
    EXPECT_TRUE(output.claims[0].claim_text.starts_with("`.cache/index.scip` is a SCIP semantic index of 10 bytes."));
    EXPECT_EQ(output.claims[0].evidence.front().content_hash, crypto::sha256_hex(std::string(10, 'x')));
  }
  {
    SCOPED_TRACE("empty dump");
    ScopedTempDir dir;
    write_file(dir.path() / "dump.lsif", "");
    const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
    // An empty dump is a valid index of nothing: complete, with just the summary claim.
    EXPECT_EQ(output.completion, SourceCompletion::kComplete);
    ASSERT_EQ(output.claims.size(), 1U);
    EXPECT_EQ(output.claims[0].claim_text,
              "`dump.lsif` is a semantic index covering 0 document(s), 0 symbol(s), and 0 symbol occurrence(s).");
    EXPECT_EQ(output.claims[0].evidence.front().content_hash, crypto::sha256_hex(""));
  }
  {
    SCOPED_TRACE("more than 16 MiB");
    ScopedTempDir dir;
    // One byte over the limit makes the result partial, and the evidence carries a value marked
    // "meta:" in place of a plain SHA-256 digest.
    write_file(dir.path() / "dump.lsif", std::string(kLsifByteLimit + 1, '\n'));
    const auto output = collect_semantic_evidence(provider_request(dir.path()), {});
    EXPECT_EQ(output.completion, SourceCompletion::kPartial);
    EXPECT_TRUE(output.claims.back().evidence.front().content_hash->starts_with("meta:"));
  }
}

TEST(SemanticProviderTest, ArtifactDiscoveryOrder) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  // The order of writing doesn't decide: dump.lsif wins although index.lsif is written first. In
  // the third case the upper-case extension isn't recognised, so b.lsif is taken; with a.scip in
  // lower case the choice flips.
  const Case cases[] = {
      {{".cache/index.scip", "dump.lsif"}, ".cache/index.scip"},
      {{"index.lsif", "dump.lsif"}, "dump.lsif"},
      {{"b.lsif", "a.SCIP"}, "b.lsif"},
      {{"b.lsif", "a.scip"}, "a.scip"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.empty() ? "(none)" : c.files.front());
    ScopedTempDir dir;
    for (const auto& file : c.files) write_file(dir.path() / file, "");
    // A directory with a matching extension must be passed over, which the last case shows with
    // nothing else there.
    std::filesystem::create_directories(dir.path() / "x.scip");
    EXPECT_EQ(discover_semantic_artifact(dir.path()), c.found);
    EXPECT_EQ(SemanticEvidenceProvider(dir.path()).unavailable_reason().has_value(), !c.found.has_value());
  }
  ScopedTempDir dir;
  ScopedTempDir outside;
  write_file(outside.path() / "index.lsif", "");
  // dump.lsif leads out of the project and index.lsif is a directory, so neither may be chosen and
  // .cache/index.lsif is what remains.
  std::filesystem::create_symlink(outside.path() / "index.lsif", dir.path() / "dump.lsif");
  std::filesystem::create_directories(dir.path() / "index.lsif");
  write_file(dir.path() / ".cache/index.lsif", "");
  EXPECT_EQ(discover_semantic_artifact(dir.path()), ".cache/index.lsif");
  // A root that doesn't exist gives the ordinary reason and doesn't throw.
  EXPECT_EQ(SemanticEvidenceProvider(outside.path() / "none").unavailable_reason(),
            "no semantic index artifact was found");
}

TEST(SemanticProviderTest, DocumentUrisAndNames) {
  ScopedTempDir dir;
  const auto root = dir.path();
  ScopedTempDir outside;
  std::filesystem::create_directories(root / "src");
  // By its text, out lies inside the root, but it leads elsewhere. The out/secret.ts case below
  // therefore holds only if links are resolved before the check.
  std::filesystem::create_symlink(outside.path(), root / "out");
  // The documents need not exist, as no file is created under src. Percent-encoded bytes are
  // decoded, the file scheme is also accepted in upper case and without the double slash, and a
  // plain absolute path is fine inside the root. An empty result means the URI is refused: outside
  // the root, another scheme, climbing or blank.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file://" + root.string() + "/src/caf%C3%A9.ts", "src/caf\xc3\xa9.ts"},
      {"FILE:" + root.string() + "/src/x.ts", "src/x.ts"},
      {"src/y.ts", "src/y.ts"},
      {root.string() + "/src/z.ts", "src/z.ts"},
      {"file://" + root.string() + "/out/secret.ts", std::nullopt},
      {"file://" + root.string() + "/../x.ts", std::nullopt},
      {"file:///elsewhere/x.ts", std::nullopt},
      {"git://host/x.ts", std::nullopt},
      {"ab://x", std::nullopt},
      {"../x.ts", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(lsif_document_path(uri, root), expected);
  }
  // The qualifiers before the name go, as does the closing dot, leaving parse(). When there is
  // nothing but separators no name is left, and the identifier is kept whole.
  EXPECT_EQ(moniker_symbol_name("npm:pkg:src/a:Parser#parse()."), "parse()");
  EXPECT_EQ(moniker_symbol_name("  helper "), "helper");
  EXPECT_EQ(moniker_symbol_name(":::"), ":::");
  // A verbatim UNC path becomes an ordinary one with two leading backslashes, and unc is matched
  // in lower case too. A drive path just loses the prefix, the prefix alone gives an empty string,
  // and a path without it stays as it is.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\unc\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\a"), "C:\\a");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\"), "");
  EXPECT_EQ(strip_verbatim_prefix("/ws/src/a.ts"), "/ws/src/a.ts");
}

}  // namespace
}  // namespace qz::project_context
