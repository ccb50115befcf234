/*
 * Renders hand-built project records to markdown and compares the text. The tests start from a
 * record with just a name and a language and add the fields that one section depends on. Most
 * expectations are substrings that include the surrounding newlines, so an extra line inside a
 * section fails as well. Several cases sit right at a limit or a rule's precedence, such as
 * description length, column width and the order of matching rules.
 */
#include "scaffold/claude_md_renderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qz::scaffold {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ProjectAnalysis named(std::string language) {
  ProjectAnalysis analysis;
  analysis.name = "x";
  analysis.language = std::move(language);
  return analysis;
}

TEST(ClaudeMdRendererTest, MinimalRecordGivesEightLines) {
  // The whole text is compared here, so a section that appeared without any data would be noticed.
  EXPECT_EQ(render_claude_md(named("Go")),
            "# CLAUDE.md \u2014 x\n\n## What This Is\nA Go project.\n\n## Stack\n- **Language:** Go\n\n");
}

TEST(ClaudeMdRendererTest, SummarySentence) {
  struct Case {
    std::optional<std::string> description;
    std::optional<std::string> framework;
    std::string expected;
  };
  // The framework sentence is added to descriptions shorter than 80 characters: 79 gets it, 80
  // stands alone.
  const std::string d79(79, 'd');
  const std::string d80(80, 'd');
  // An empty description is treated like a missing one. The fallback sentence then names the
  // framework if there is one, and otherwise the language.
  const Case cases[] = {
      {d79, "Vue", d79 + " Built with Vue."},
      {d80, "Vue", d80},
      {"", "Vue", "A Vue project."},
      {d79, std::nullopt, d79},
      {std::nullopt, std::nullopt, "A Go project."},
  };
  for (const auto& c : cases) {
    ProjectAnalysis analysis = named("Go");
    analysis.description = c.description;
    analysis.framework = c.framework;
    EXPECT_THAT(render_claude_md(analysis), HasSubstr("## What This Is\n" + c.expected + "\n\n"));
  }
}

TEST(ClaudeMdRendererTest, StackLinesInOrderWithFrameworkText) {
  // The ORM is set but must not show up among the stack lines; the expected block is contiguous,
  // so an extra entry would break it.
  ProjectAnalysis analysis = named("TypeScript/JavaScript");
  analysis.framework = "Next.js";
  analysis.framework_version = "14.2.3";
  analysis.router_type = "App Router";
  analysis.css_framework = "Tailwind CSS";
  analysis.orm = "Prisma";
  analysis.package_manager = "pnpm";
  EXPECT_THAT(render_claude_md(analysis),
              HasSubstr("## Stack\n- **Framework:** Next.js 14.2.3 (App Router)\n- **Language:** "
                        "TypeScript/JavaScript\n- **Styling:** Tailwind CSS\n- **Package Manager:** pnpm\n\n"));
}

TEST(ClaudeMdRendererTest, CommandColumnsPrefixesAndMakeTargets) {
  ProjectAnalysis analysis = named("Go");
  // Without a package manager the prefix is "npm run". The longest command, "npm run build", has
  // 13 characters and two spaces follow it, so comments start after 15; "npm run dev" with 11 is
  // padded by four. Known names get a fixed description in place of the script body.
  analysis.scripts = {{"dev", "x"}, {"build", "y"}};
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("## Commands\n```bash\nnpm run dev    # Start development server\n"
                                                    "npm run build  # Build for production\n```\n\n"));
  analysis.package_manager = "npm";
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("npm run dev "));
  analysis.package_manager = "pnpm";
  // pnpm runs scripts without the word "run", so the prefix and the column both get shorter.
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("\npnpm dev  "));

  // Prefix and name of 40 bytes: the column is capped at 32, no gap.
  analysis.package_manager.reset();
  analysis.scripts = {{std::string(32, 'n'), "echo"}};
  // A script name without a fixed description shows its own command in backticks.
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("npm run " + std::string(32, 'n') + "# `echo`\n"));

  // Names starting with "make " move to a block of their own, without descriptions. The first code
  // block stays even though nothing is left in it.
  analysis.scripts = {{"make build", "Build for production"}, {"make test", "Run tests"}};
  EXPECT_THAT(render_claude_md(analysis),
              HasSubstr("## Commands\n```bash\n```\n\nMake targets:\n```bash\nmake build\nmake test\n```\n\n"));
}

TEST(ClaudeMdRendererTest, StructureNeedsATree) {
  ProjectAnalysis analysis = named("Go");
  analysis.key_directories = {{"src", "Sources"}};
  analysis.key_files = {{"src/env.ts", "Environment variable validation"}};
  // Directories and files are set, but without a tree the section is left out.
  EXPECT_THAT(render_claude_md(analysis), Not(HasSubstr("Key directories")));
  analysis.directory_tree = "├── src/\n└── go.mod";
  EXPECT_THAT(
      render_claude_md(analysis),
      HasSubstr("## Project Structure\n```\n├── src/\n└── go.mod\n```\n\nKey directories:\n"
                "- `src/` \u2014 Sources\n\nKey files:\n- `src/env.ts` \u2014 Environment variable validation\n\n"));
}

TEST(ClaudeMdRendererTest, SchemaLineFollowsKeyDirectories) {
  ProjectAnalysis analysis = named("Go");
  analysis.orm = "Prisma";
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("## Database\n- **ORM:** Prisma\n\n"));
  analysis.key_directories = {{"src", "s"}};
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("- **Schema:** `src/db/schema.ts`\n"));
  // The prisma folder wins over src although it is listed second, so the choice does not follow
  // list order.
  analysis.key_directories = {{"src", "s"}, {"prisma", "p"}};
  EXPECT_THAT(render_claude_md(analysis), HasSubstr("- **Schema:** `prisma/schema.prisma`\n"));
}

TEST(ClaudeMdRendererTest, EnvironmentDescriptionsByFirstMatchingRule) {
  ProjectAnalysis analysis = named("Go");
  // Matching ignores case, but the name is printed as given. NEXT_PUBLIC_STRIPE_KEY fits two rules
  // and takes the Stripe one, so that rule must come before the general NEXT_PUBLIC one. LOG_LEVEL
  // fits none and gets no dash.
  analysis.env_vars = {"database_url",         "DB_HOST",  "HOST_PORT", "NEXT_PUBLIC_STRIPE_KEY",
                       "NEXT_PUBLIC_SITE_URL", "LOG_LEVEL"};
  EXPECT_THAT(render_claude_md(analysis),
              HasSubstr("## Environment Variables\nRequired environment variables (from `.env.example`):\n"
                        "- `database_url` \u2014 Database connection string\n"
                        "- `DB_HOST` \u2014 Database configuration\n"
                        "- `HOST_PORT` \u2014 Server port\n"
                        "- `NEXT_PUBLIC_STRIPE_KEY` \u2014 Stripe payment configuration\n"
                        "- `NEXT_PUBLIC_SITE_URL` \u2014 Next.js public environment variable\n"
                        "- `LOG_LEVEL`\n\n"));
}

TEST(ClaudeMdRendererTest, ConventionsAndNotesCloseTheFile) {
  ProjectAnalysis analysis = named("Rust");
  analysis.conventions = {"Rust edition: 2021"};
  analysis.architecture_notes = {"Cargo workspace (monorepo)"};
  const std::string text = render_claude_md(analysis);
  EXPECT_TRUE(text.ends_with(
      "## Conventions\n- Rust edition: 2021\n\n## Architecture Notes\n- Cargo workspace (monorepo)\n\n"));
}

}  // namespace
}  // namespace qz::scaffold
