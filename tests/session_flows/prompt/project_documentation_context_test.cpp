#include <gtest/gtest.h>

#include <filesystem>

#include "session_flows/prompt/documentation_brief.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::session_flows {
namespace {

namespace fs = std::filesystem;

// The project's folder is read only when it exists and the budget allows a
// block, and once a brief: the scan's documents then become the ranked
// block, or the catalogue when the search finds nothing in them.
TEST(ProjectDocumentationContext, ReadsTheFolderOnlyWhenItExists) {
  qz::testing::ScopedTempDir temp;
  int scans = 0;
  auto scan = [&scans](const documentation::DocumentationRoot&)
      -> Result<std::vector<documentation::CataloguedDocument>, std::string> {
    ++scans;
    documentation::CataloguedDocument document;
    document.document.id = "ops";
    document.document.title = "Deploying";
    document.document.relative_path = "ops.md";
    document.document.content = "Deploy with care.";
    document.category = "deployment";
    document.revision = "r1";
    return std::vector<documentation::CataloguedDocument>{document};
  };
  ProjectDocumentationContext source(scan);
  const std::string project = temp.path().string();
  auto absent = build_documentation_brief(&source, project, "deploy", true, true, 5000);
  EXPECT_FALSE(absent.has_value());
  EXPECT_EQ(scans, 0);

  fs::create_directories(temp.path() / "docs" / "documentation");
  auto ranked = build_documentation_brief(&source, project, "deploy", true, true, 5000);
  ASSERT_TRUE(ranked.has_value());
  EXPECT_NE(ranked->find("[ops] Deploying (deployment)\nPath: ops.md\nRevision: r1\nDeploy with care.\n"),
            std::string::npos);
  auto catalogue = build_documentation_brief(&source, project, "unrelated", true, true, 5000);
  ASSERT_TRUE(catalogue.has_value());
  EXPECT_EQ(catalogue->rfind("<project_documentation_catalogue>", 0), 0U);
  EXPECT_EQ(ProjectDocumentationContext(scan).ranked_block(project, "deploy", 159).value(), std::nullopt);
  EXPECT_EQ(scans, 2);  // the unrelated query's catalogue reused its ranked try's read
  EXPECT_EQ(ProjectDocumentationContext().catalogue_block("", 4000).error(),
            "invalid documentation path: workspace root is empty or contains NUL");
}

}  // namespace
}  // namespace qz::session_flows
