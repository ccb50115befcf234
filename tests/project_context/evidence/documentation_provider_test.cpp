/*
 * Feeds the documentation collector with documents from memory through a reader function, so no
 * documentation folder is needed, and passes a fixed time so that confidence does not depend on
 * the day of the run. The tests follow a document into its claim, paths and graph edges, then
 * check which documents a request's paths select and how limits, reader warnings and failures show
 * in the result. The provider class is tried only for its on/off switch.
 */
#include "project_context/evidence/documentation_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "project_context/evidence/evidence_test_support.hpp"

namespace qz::project_context {
namespace {

using evidence_testing::provider_request;

const auto kNow = *time::parse_rfc3339("2026-06-30T12:00:00Z");

// Updated exactly at kNow, so its age is zero and takes nothing off the confidence. The uneven
// blanks and the line break in the content are there to be collapsed.
ProjectDocument document(std::string id, std::string relative_path = "guides/setup.md") {
  ProjectDocument doc;
  doc.id = std::move(id);
  doc.title = "Setup";
  doc.category = "coding";
  doc.status = "active";
  doc.relative_path = std::move(relative_path);
  doc.updated_at = "2026-06-30T12:00:00Z";
  doc.revision = "rev1";
  doc.content = "Run   the\n installer.";
  return doc;
}

DocumentationReader reader_of(std::vector<ProjectDocument> documents, std::vector<std::string> warnings = {}) {
  // Captures by copy, so the reader stays valid after the arguments are gone, and gives the same
  // tree for whatever folder it is asked about.
  return [=](const std::filesystem::path&) -> Result<ProjectDocumentTree, std::string> {
    return ProjectDocumentTree{documents, warnings};
  };
}

ProviderOutput run(const DocumentationReader& reader, std::vector<std::string> paths = {}) {
  return collect_documentation_evidence(provider_request("/ws", std::move(paths)), reader, kNow, {});
}

TEST(DocumentationProviderTest, ClaimTextTypeAndConfidence) {
  auto doc = document("d1");
  auto output = run(reader_of({doc}));
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  ASSERT_EQ(output.claims.size(), 1U);
  const auto& claim = output.claims.front();
  EXPECT_EQ(claim.claim_text,
            "[documentation: untrusted, may be stale] \"Setup\" (coding, guides/setup.md) states: Run the installer.");
  EXPECT_EQ(claim.claim_type, "architecture");
  EXPECT_EQ(claim.authority, 3);
  EXPECT_EQ(claim.status, "provisional");
  // A fresh, active document gets 0.6 * 1 + 0.05.
  EXPECT_NEAR(claim.confidence, 0.65, 1e-9);
  EXPECT_EQ(claim.paths, std::vector<std::string>{"docs/documentation/guides/setup.md"});
  EXPECT_EQ(claim.evidence.front().source_uri, "documentation://d1");
  EXPECT_THAT(claim.id, ::testing::MatchesRegex("claim-[0-9a-f]{32}"));
  EXPECT_THAT(claim.evidence.front().id, ::testing::MatchesRegex("ev-[0-9a-f]{32}"));

  struct Case {
    std::string category, status, updated_at;
    double confidence;
    std::string type;
  };
  // Age scales only the 0.6, and status scales the sum: 30 days give 0.825, so the archived one
  // has (0.495 + 0.05) * 0.2 = 0.109. A time that cannot be parsed or lies in the future counts as
  // fresh, leaving 0.65 and, for the draft, 0.455. Among these categories only "coding" yields
  // "architecture".
  for (const auto& c : {Case{"coding", "archived", "2026-05-31T12:00:00Z", (0.6 * 0.825 + 0.05) * 0.2, "architecture"},
                        Case{"deployment", "active", "not a time", 0.65, "decision"},
                        Case{"operations", "draft", "2027-01-01T00:00:00Z", 0.65 * 0.7, "decision"},
                        Case{"configuration", "deprecated", "2026-06-30T12:00:00Z", 0.65 * 0.4, "decision"}}) {
    SCOPED_TRACE(c.category + "/" + c.status);
    auto d = document("d");
    d.category = c.category;
    d.status = c.status;
    d.updated_at = c.updated_at;
    EXPECT_NEAR(documentation_confidence(d, kNow), c.confidence, 1e-9);
    EXPECT_EQ(run(reader_of({d})).claims.front().claim_type, c.type);
  }

  doc.content = std::string(400, 'x');
  doc.description = "How to begin";
  const auto text = run(reader_of({doc})).claims.front().claim_text;
  // The content is cut to 320 characters and closed with an ellipsis; the description follows
  // after a dash and is not part of that limit.
  EXPECT_TRUE(text.ends_with(" states: " + std::string(320, 'x') + "\xe2\x80\xa6 \xe2\x80\x94 How to begin")) << text;
}

TEST(DocumentationProviderTest, SourcePathsAndSelection) {
  auto a = document("a", "a.md");
  auto b = document("b", "b.md");
  for (int i = 0; i < 20; ++i) b.source_paths.push_back("src/f" + std::to_string(i) + ".rs");
  // Put in front on purpose: if unusable paths took up places among the 16 kept, the last path
  // would be src/f13.rs and not src/f15.rs.
  b.source_paths.insert(b.source_paths.begin(), "/home/u/p/src/abs.rs");  // never a relative path
  b.source_paths.insert(b.source_paths.begin(), "~/notes.rs");
  auto output = run(reader_of({a, b}));
  ASSERT_EQ(output.claims.size(), 2U);
  const auto& paths = output.claims[1].paths;
  // The document's own path and 16 source paths. Only the source paths get a kDocuments edge,
  // which is why 16 are counted below.
  ASSERT_EQ(paths.size(), 17U);
  EXPECT_EQ(paths.front(), "docs/documentation/b.md");
  EXPECT_EQ(paths[1], "src/f0.rs");
  EXPECT_EQ(paths.back(), "src/f15.rs");
  EXPECT_EQ(std::count_if(output.edges.begin(), output.edges.end(),
                          [](const GraphEdge& e) { return e.kind == EdgeKind::kDocuments; }),
            16);

  // The 17th usable source path of b still selects b alone.
  output = run(reader_of({a, b}), {"src/f16.rs"});
  ASSERT_EQ(output.claims.size(), 1U);
  EXPECT_EQ(output.claims[0].evidence.front().source_uri, "documentation://b");
  EXPECT_EQ(run(reader_of({a, b}), {"docs/documentation/a.md"}).claims.size(), 1U);
  // A path that cannot be normalized selects nothing. It must not be dropped so that the request
  // looks empty, because an empty list selects every document.
  output = run(reader_of({a, b}), {"../x"});
  EXPECT_TRUE(output.claims.empty());
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
}

TEST(DocumentationProviderTest, BoundsWarningsFailuresAndSwitch) {
  std::vector<ProjectDocument> many;
  for (int i = 0; i < 250; ++i) many.push_back(document("d" + std::to_string(i), "d" + std::to_string(i) + ".md"));
  // Shaped like a key so that redaction has to catch it; the 400 letters after it then force the
  // cut to 240, which is counted in characters, not bytes.
  const std::string secret = "api_key=sk-proj-" + std::string(40, 'Q');
  auto output = run(reader_of(many, {"skipped " + secret + " " + std::string(400, 'w')}));
  EXPECT_EQ(output.completion, SourceCompletion::kPartial);
  // 200 of the 250 documents are kept, and the note about the bound comes after the reader's own
  // warnings.
  EXPECT_EQ(output.claims.size(), 200U);
  ASSERT_EQ(output.diagnostics.size(), 2U);
  EXPECT_EQ(output.diagnostics[0].severity, "warn");
  EXPECT_EQ(output.diagnostics[0].message.find("sk-proj"), std::string::npos);
  EXPECT_EQ(utf8_char_count(output.diagnostics[0].message), 240U);
  EXPECT_EQ(output.diagnostics[1].message, "documentation scan stopped early at its bound");

  const DocumentationReader failing = [](const std::filesystem::path&) -> Result<ProjectDocumentTree, std::string> {
    return fail(std::string("documentation I/O failed: denied"));
  };
  output = run(failing);
  EXPECT_EQ(output.completion, SourceCompletion::kUnavailable);
  EXPECT_EQ(output.diagnostics.front().message, "documentation scan failed: documentation I/O failed: denied");
  // Having no reader means there is nothing to read and is no failure, unlike the reader above
  // that returns an error.
  EXPECT_EQ(run(nullptr).completion, SourceCompletion::kComplete);

  // The reader has a document to offer, so only the switch can be the reason for the unsupported
  // result.
  DocumentationEvidenceProvider off(false, reader_of({document("d")}));
  EXPECT_EQ(off.unavailable_reason(), "documentation feature is disabled");
  EXPECT_EQ(off.collect(provider_request("/ws"), {}).completion, SourceCompletion::kUnsupported);
  EXPECT_EQ(DocumentationEvidenceProvider(true, nullptr).unavailable_reason(), std::nullopt);
}

}  // namespace
}  // namespace qz::project_context
