/*
 * Covers text helpers for prompts, effort labels and optional values, the test for a shared git
 * repository, and the recognition of slash commands. The text cases are plain calls with literal
 * inputs. The repository case builds a real repository with a linked worktree on disk, since the
 * answer depends on git's own folders.
 */
#include "sessions/session_text_helpers.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace qz::sessions {
namespace {

using Text = std::optional<std::string>;

TEST(SessionTextHelpers, PushUniqueTrimmedKeepsFirstSeenOrder) {
  std::vector<std::string> list;
  // Texts are trimmed before they are compared, so "  a ", "a" and " a" are one entry, and the
  // blank text adds none.
  for (const char* text : {"  a ", "a", "   ", "b\n", " a"}) push_unique_trimmed(list, text);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(SessionTextHelpers, PrependPromptBlock) {
  EXPECT_EQ(prepend_prompt_block(Text("prompt"), Text("context")), Text("context\n\nprompt"));
  EXPECT_EQ(prepend_prompt_block(Text("prompt"), Text(" \n")), Text("prompt"));
  EXPECT_EQ(prepend_prompt_block(Text("prompt"), std::nullopt), Text("prompt"));
  // With no prompt the context is returned as it is, even when blank; the blank check matters only
  // when there is a prompt to put it before.
  EXPECT_EQ(prepend_prompt_block(std::nullopt, Text("  ")), Text("  "));
  EXPECT_EQ(prepend_prompt_block(std::nullopt, std::nullopt), std::nullopt);
}

TEST(SessionTextHelpers, EffortLabelsAreLowerCasedAsciiWords) {
  EXPECT_EQ(normalize_effort_label(Text("HiGh")), Text("high"));
  for (const char* refused : {"", "x-high", "high2", "very high", "h\xc3\xa9"}) {
    EXPECT_EQ(normalize_effort_label(Text(refused)), std::nullopt) << refused;
  }
  EXPECT_EQ(normalize_effort_label(std::nullopt), std::nullopt);
}

TEST(SessionTextHelpers, OptionalTextsDiffer) {
  EXPECT_FALSE(optional_texts_differ(false, Text(" main "), Text("main")));
  // A true first argument decides the result alone, although the texts are equal. With false, the
  // texts are compared trimmed but with their case.
  EXPECT_TRUE(optional_texts_differ(true, Text("main"), Text("main")));
  EXPECT_TRUE(optional_texts_differ(false, Text("main"), std::nullopt));
  EXPECT_TRUE(optional_texts_differ(false, Text("main"), Text("Main")));
}

TEST(SessionTextHelpers, WorkspacesShareARepositoryThroughItsCommonFolder) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir dir;
  const auto linked = dir.path() / "linked";
  // The worktree lies outside the repository's own folder, so comparing paths could not link the
  // two; only the common git folder does.
  repo.git("worktree add -q -b side " + testing::shell_quote(linked.string()));
  std::filesystem::create_directory(dir.path() / "plain");

  EXPECT_TRUE(workspaces_share_repository(linked, repo.path()));
  EXPECT_TRUE(workspaces_share_repository(repo.path() / "src", repo.path()));
  EXPECT_FALSE(workspaces_share_repository(dir.path() / "plain", repo.path()));
  // Neither path belongs to a repository, and two failed lookups must not pass as a match.
  EXPECT_FALSE(workspaces_share_repository(dir.path() / "plain", dir.path() / "other"));
}

}  // namespace
}  // namespace qz::sessions

namespace qz::sessions {
namespace {

TEST(SlashCommand, OnlyASlashAndANameCharacterWord) {
  for (const char* yes : {"/compact", "  /review", "/team:plan now", "\n/a_b-c\targs"}) {
    EXPECT_TRUE(is_slash_command(yes)) << yes;
  }
  // The literal is split after \xbc because the b and e that follow are hex digits and would be
  // read as part of the escape. "/a.b" fails since the whole first word must consist of name
  // characters.
  for (const char* no : {"/", "/ x", "hello /compact", "/\xc3\xbc" "ber", "/a.b", "   ", ""}) {
    EXPECT_FALSE(is_slash_command(no)) << no;
  }
}

}  // namespace
}  // namespace qz::sessions
