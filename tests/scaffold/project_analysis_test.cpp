/*
 * Encodes a partly filled ProjectAnalysis to one exact JSON text, then decodes that text again.
 * Unset optionals are written as null and empty lists as [], so their keys stay present, and pair
 * lists become two-element arrays, not objects.
 */
#include "scaffold/project_analysis.hpp"

#include "core/json/codec.hpp"

namespace qz::scaffold {
namespace {

TEST(ProjectAnalysisTest, GoldenJsonWithPairLists) {
  ProjectAnalysis analysis;
  analysis.name = "app";
  analysis.language = "TypeScript";
  analysis.framework = "Next.js";
  analysis.scripts = {{"dev", "next dev"}, {"build", "next build"}};
  analysis.key_files = {{"package.json", "manifest"}};
  analysis.has_monorepo = true;
  const std::string text =
      R"({"name":"app","description":null,"framework":"Next.js","framework_version":null,"language":"TypeScript",)"
      R"("router_type":null,"css_framework":null,"database":null,"orm":null,"auth":null,"test_framework":null,)"
      R"("state_management":null,"deployment":null,"scripts":[["dev","next dev"],["build","next build"]],)"
      R"("env_vars":[],"directory_tree":"","key_directories":[],"conventions":[],"architecture_notes":[],)"
      R"("has_monorepo":true,"package_manager":null,"ui_library":null,"key_files":[["package.json","manifest"]]})";
  EXPECT_EQ(json::encode_text(analysis), text);
  const auto back = json::decode_text<ProjectAnalysis>(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  // Order is part of this comparison: "dev" must come back before "build", which an object keyed
  // by script name would not promise.
  EXPECT_EQ(back->scripts, analysis.scripts);
}

}  // namespace
}  // namespace qz::scaffold
