/*
 * Checks the sentence describe_script gives for a script's name and command. Rules on the name
 * come first, then rules on the command, and a command that matches nothing is quoted in
 * backticks, shortened when long.
 */
#include "scaffold/script_descriptions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::scaffold {
namespace {

struct DescriptionCase {
  const char* name;
  std::string command;
  const char* expected;
};

TEST(ScriptDescriptionsTest, RuleOrderAndInsertedPieces) {
  // Names match without regard to case, but an inserted piece keeps its own: "test:Smoke" gives
  // "(Smoke)". Which piece is inserted depends on the rule: "gen:api:client" uses the last,
  // "docker:compose:up" the one after the prefix.
  const DescriptionCase cases[] = {
      {"dev", "anything", "Start development server"},
      {"Dev", "", "Start development server"},
      {"test:E2E", "", "Run end-to-end tests"},
      {"test:smoke", "", "Run tests (smoke)"},
      {"test:Smoke", "", "Run tests (Smoke)"},
      {"test:unit:watch", "", "Run unit tests"},
      {"gen:api:client", "", "Generate client"},
      {"gen:", "", "Generate "},
      {"docker:compose:up", "", "Docker: compose"},
      {"build:", "", "Build ()"},
      {"build:prod", "", "Production build (optimized)"},
      {"lint:fix", "", "Run linter with auto-fix"},
      {"db:migrate", "", "Run database migrations"},
      {"db:studio", "", "Database: studio"},
      {"db:db:reset", "", "Database: reset"},
      {"typecheck", "tsc --noEmit", "Type check"},
      {"all", "concurrently npm:dev npm:api", "Run multiple tasks"},
      {"all", "vitest run", "Run tests"},
      {"all", "next start -p 3000", "Next.js: start"},
      {"all", "next", "`next`"},
      {"all", "vite", "Start Vite dev server"},
      {"all", "vite build --mode staging", "Vite build"},
      {"all", "node scripts/x.js", "Run script"},
      {"all", "", "``"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_script(c.name, c.command), c.expected) << c.name << " / " << c.command;
  }
}

TEST(ScriptDescriptionsTest, LongCommandsAreCutAfter57Bytes) {
  const std::string sixty(60, 'a');
  EXPECT_EQ(describe_script("x", sixty), "`" + sixty + "`");
  // 60 bytes are kept whole; 61 are cut to 57 plus "...", and the two backticks make 62.
  const std::string sixty_one(61, 'b');
  const std::string cut = describe_script("x", sixty_one);
  EXPECT_EQ(cut, "`" + std::string(57, 'b') + "...`");
  EXPECT_EQ(cut.size(), 62U);
  // A cut inside a two-byte character moves back to its start.
  const std::string wide = std::string(56, 'c') + "\xc3\xa9" + std::string(10, 'c');
  // Byte 57 would split the two-byte character that starts after 56, so 56 bytes remain.
  EXPECT_EQ(describe_script("x", wide), "`" + std::string(56, 'c') + "...`");
}

}  // namespace
}  // namespace qz::scaffold
