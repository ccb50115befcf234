/*
 * The tests lay out command and skill files under a temporary project and home, run discovery, and
 * compare the resulting names by category. They cover the fixed tables, which file wins a name
 * that several claim, which files count at all, and which folders are used for the codex agent.
 * The two lookup helpers work on the returned list without reordering it, so an ordered comparison
 * of names also checks the sorting done by discovery.
 */
#include "composer/command_discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/codec.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::composer {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::write_text_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the order of the list, which lets ElementsAre check order and content together.
std::vector<std::string> names_of(const std::vector<SlashCommand>& list, std::string_view category) {
  std::vector<std::string> names;
  for (const auto& entry : list) {
    if (entry.category == category) names.push_back(entry.name);
  }
  return names;
}

// Returns a pointer into the list, so the list must outlive it, or null when nothing matches. The
// category is part of the search because one name can stand in two categories, as "clear" does
// when a project defines its own.
const SlashCommand* find_named(const std::vector<SlashCommand>& list, std::string_view name,
                               std::string_view category = kSkillCategory) {
  for (const auto& entry : list) {
    if (entry.name == name && entry.category == category) return &entry;
  }
  return nullptr;
}

TEST(SlashCommandTablesTest, RowsAndJsonForm) {
  EXPECT_EQ(builtin_commands().size(), 7u);
  EXPECT_EQ(claude_cli_commands().size(), 38u);
  EXPECT_EQ(codex_cli_commands().size(), 17u);
  // Pins the order of the keys and shows that an absent optional is written as null instead of
  // being left out.
  EXPECT_EQ(json::encode_text(builtin_commands().back()),
            R"({"name":"rename","description":"Rename current session","category":"built-in",)"
            R"("source_path":null,"argument_hint":"new name","model":null,"user_invocable":true})");
  for (const auto& table : {builtin_commands(), claude_cli_commands(), codex_cli_commands()}) {
    for (const auto& row : table) {
      if (row.name != "rename") {
        EXPECT_EQ(row.argument_hint, std::nullopt) << row.name;
      }
    }
  }
}

class CommandDiscoveryTest : public ::testing::Test {
 protected:
  // Project and home are siblings, so files written for one are never found below the other.
  // Neither exists until a test writes into it.
  [[nodiscard]] stdfs::path project() const { return temp_.path() / "project"; }
  [[nodiscard]] stdfs::path home() const { return temp_.path() / "home"; }
  std::vector<SlashCommand> discover(std::optional<std::string> agent = std::nullopt) const {
    return discover_slash_commands(project(), home(), agent);
  }

  qz::testing::ScopedTempDir temp_;
};

TEST_F(CommandDiscoveryTest, WithoutFoldersOnlyTheSortedTablesAreListed) {
  const auto list = discover();
  // 7 built-in rows plus the 38 rows of the Claude table, which is the one used when no agent is
  // given.
  ASSERT_EQ(list.size(), 45u);
  EXPECT_THAT(names_of(list, kBuiltInCategory),
              ElementsAre("clear", "compact", "context", "cost", "exit", "help", "rename"));
  const auto cli = names_of(list, kCliOnlyCategory);
  ASSERT_EQ(cli.size(), 38u);
  EXPECT_EQ(cli.front(), "add-dir");
  EXPECT_EQ(cli.back(), "vim");
  EXPECT_TRUE(std::is_sorted(cli.begin(), cli.end()));
}

// Precedence: project commands, project skills, home commands, home skills;
// a hidden entry takes no name; built-ins are never checked against files.
TEST_F(CommandDiscoveryTest, PrecedenceHiddenEntriesAndBuiltIns) {
  // The project command wins over the home skill of the same name.
  write_text_file(project() / ".claude/commands/review.md", "Review the code");
  write_text_file(home() / ".claude/skills/review/SKILL.md", "Home review skill");
  // This skill is hidden and so leaves its name free: the home skill "lint" is the one listed.
  write_text_file(project() / ".claude/skills/lint/SKILL.md", "---\nuser-invocable: false\n---\nhidden");
  write_text_file(home() / ".claude/skills/lint/SKILL.md", "---\ndescription: Lint it\n---\n");
  // Only the lower-case word hides a skill. With "False" this one stays visible, takes the name,
  // and keeps the home command "fmt" out.
  write_text_file(project() / ".claude/skills/fmt/SKILL.md", "---\nuser-invocable: False\n---\n");
  write_text_file(home() / ".claude/commands/fmt.md", "home fmt");
  write_text_file(project() / ".claude/commands/clear.md", "my clear");
  // The name field overrides the file name, so ship-it.md is listed as "ship".
  write_text_file(project() / ".claude/commands/ship-it.md",
                  "---\nname: ship\nargument-hint: [branch]\nmodel: opus\n---\nShip");

  const auto list = discover();
  EXPECT_THAT(names_of(list, kSkillCategory), ElementsAre("clear", "fmt", "lint", "review", "ship"));
  const auto* review = find_named(list, "review");
  ASSERT_NE(review, nullptr);
  // Without a description field the text is built from the name; the body "Review the code" is not
  // used.
  EXPECT_EQ(review->description, "Custom command: review");
  EXPECT_EQ(review->source_path, (project() / ".claude/commands/review.md").string());
  EXPECT_EQ(review->argument_hint, std::nullopt);
  EXPECT_TRUE(review->user_invocable);
  EXPECT_EQ(find_named(list, "lint")->source_path, (home() / ".claude/skills/lint/SKILL.md").string());
  EXPECT_EQ(find_named(list, "lint")->description, "Lint it");
  EXPECT_EQ(find_named(list, "fmt")->description, "Skill: fmt");
  // The brackets survive because the value is kept as plain text and not parsed as a list.
  EXPECT_EQ(find_named(list, "ship")->argument_hint, "[branch]");
  EXPECT_EQ(find_named(list, "ship")->model, "opus");
  EXPECT_NE(find_named(list, "clear", kBuiltInCategory), nullptr);
  // "add-dir" would come first if the whole list were sorted by name, so sorting applies within
  // groups and the CLI-only rows do not lead.
  EXPECT_EQ(list.front().name, "clear");
}

TEST_F(CommandDiscoveryTest, OnlyMarkdownFilesAndSkillFoldersCount) {
  const auto commands = project() / ".claude/commands";
  write_text_file(commands / "notes.txt", "x");
  write_text_file(commands / "README", "x");
  write_text_file(commands / "Guide.MD", "x");
  write_text_file(commands / "nested/deep.md", "x");
  // The bytes 0xff 0xfe are not valid UTF-8, and the file is left out. The space after them
  // matters: without it the letters of "bad" would be taken as further hex digits of the escape.
  write_text_file(commands / "bad.md", std::string("\xff\xfe bad", 6));
  write_text_file(commands / "good.md", "x");
  write_text_file(project() / ".claude/skills/empty/other.md", "x");
  write_text_file(project() / ".claude/skills/SKILL.md", "not in a skill folder");
  TakenCommandNames taken;
  const auto found = scan_command_directory(commands, taken);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "good");
  EXPECT_THAT(scan_skill_directory(project() / ".claude/skills", taken), IsEmpty());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_THAT(scan_command_directory(project() / "missing", taken), IsEmpty());
}

TEST_F(CommandDiscoveryTest, CodexReadsOnlyPromptFolders) {
  write_text_file(project() / ".codex/prompts/fix.md", "fix");
  write_text_file(home() / ".codex/prompts/fix.md", "---\ndescription: home\n---\n");
  write_text_file(home() / ".codex/prompts/plan.md", "my plan");
  write_text_file(project() / ".claude/commands/claude-only.md", "x");
  const auto list = discover("codex");
  EXPECT_THAT(names_of(list, kSkillCategory), ElementsAre("fix", "plan"));
  // The generated text proves that the project file won, since the home file would have brought
  // the description "home".
  EXPECT_EQ(find_named(list, "fix")->description, "Custom command: fix");
  EXPECT_EQ(names_of(list, kCliOnlyCategory).size(), 17u);
  EXPECT_EQ(names_of(list, kBuiltInCategory).size(), 7u);
}

}  // namespace
}  // namespace qz::composer
