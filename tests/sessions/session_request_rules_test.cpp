/*
 * Pins the small rules that turn optional request fields and stored settings into the values a
 * session uses: isolation, model, recovery base tree and cleaned texts. The model and base tree
 * rules take a callback for their stored data, and the tests pass callbacks that count their
 * calls. That shows both the chosen value and whether the store was consulted at all.
 */
#include "sessions/session_request_rules.hpp"

#include "core/app_error.hpp"

namespace qz::sessions {
namespace {

using agents::AgentId;
using Loaded = Result<std::optional<std::string>, std::string>;

// The returned loader owns its result and hands out a copy on each call, but it only borrows the
// counter, so calls must outlive it.
SelectedModelLoader loader_returning(Loaded loaded, int* calls) {
  return [loaded = std::move(loaded), calls]() {
    ++*calls;
    return loaded;
  };
}

TEST(SessionRequestRulesTest, IsolationDefaultsToShared) {
  EXPECT_EQ(isolation_or_default(std::nullopt), "shared");
  // A given isolation passes through untouched, spaces and capital included; this rule neither
  // trims nor validates.
  EXPECT_EQ(isolation_or_default(" Worktree "), " Worktree ");
}

TEST(SessionRequestRulesTest, OpenCodeModel) {
  struct Case {
    const char* name;
    AgentId agent;
    std::optional<std::string> requested;
    Loaded settings;
    std::optional<std::string> model;
    int loads;
  };
  // Settings are loaded only for OpenCode without a requested model, hence loads of 1 in three
  // rows. A blank setting, here with a no-break space, and a failed load both end as no model
  // instead of an error.
  const Case cases[] = {
      {"requested model kept", AgentId::kOpenCode, "m1", Loaded("s"), "m1", 0},
      {"blank setting gives none", AgentId::kOpenCode, std::nullopt, Loaded(" \t\u00a0"), std::nullopt, 1},
      {"setting kept untrimmed", AgentId::kOpenCode, std::nullopt, Loaded(" gpt-x"), " gpt-x", 1},
      {"unreadable settings give none", AgentId::kOpenCode, std::nullopt, Loaded(std::unexpect, "locked"),
       std::nullopt, 1},
      {"codex ignores the setting", AgentId::kCodex, std::nullopt, Loaded("s"), std::nullopt, 0},
      {"claude keeps its request", AgentId::kClaudeCode, "opus", Loaded("s"), "opus", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int loads = 0;
    EXPECT_EQ(resolve_opencode_session_model(c.agent, c.requested, loader_returning(c.settings, &loads)), c.model);
    EXPECT_EQ(loads, c.loads);
  }
  EXPECT_EQ(restore_session_model("held", Loaded("s")), "held");
  EXPECT_EQ(restore_session_model(std::nullopt, Loaded("  ")), std::nullopt);
  EXPECT_EQ(restore_session_model(std::nullopt, Loaded("s")), "s");
}

TEST(SessionRequestRulesTest, RecoveryBaseTreeNeverFails) {
  int reads = 0;
  // The reader covers four outcomes: a failed query, a row with a base tree, a row without one,
  // and no row. The lambda names its return type because these returns have different types.
  const StoredWorkspaceReader reader = [&reads](std::string_view id) -> Result<std::optional<StoredWorkspaceBaseTree>> {
    ++reads;
    if (id == "broken") return fail(AppError::database("Query failed: disk I/O error"));
    if (id == "with-sha") return StoredWorkspaceBaseTree{"abc123"};
    if (id == "no-sha") return StoredWorkspaceBaseTree{};
    return std::nullopt;
  };
  EXPECT_EQ(read_recovery_base_tree(std::nullopt, reader), std::nullopt);
  // Without an id there is nothing to look up, so the reader is not called.
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(read_recovery_base_tree("with-sha", reader), "abc123");
  EXPECT_EQ(read_recovery_base_tree("no-sha", reader), std::nullopt);
  EXPECT_EQ(read_recovery_base_tree("missing", reader), std::nullopt);
  EXPECT_EQ(read_recovery_base_tree("broken", reader), std::nullopt);
}

TEST(SessionRequestRulesTest, TextCleaning) {
  EXPECT_EQ(trimmed(std::optional<std::string>("\u3000 a b \n")), "a b");
  EXPECT_EQ(trimmed(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty(""), std::nullopt);
  EXPECT_EQ(non_empty(" "), " ");
  EXPECT_EQ(non_blank("\u2003"), std::nullopt);
  EXPECT_EQ(non_blank(" x "), " x ");
  // A first text that is present wins even when empty, and is not trimmed. Only the second text is
  // trimmed, and dropped if blank.
  EXPECT_EQ(first_or_trimmed("", "second"), "");
  EXPECT_EQ(first_or_trimmed(std::nullopt, "  second "), "second");
  EXPECT_EQ(first_or_trimmed(std::nullopt, "   "), std::nullopt);
  EXPECT_EQ(unless_equal("owner", "owner"), std::nullopt);
  EXPECT_EQ(unless_equal("owner", "Owner"), "owner");
  // A byte that is not valid UTF-8 counts as content, not as blank.
  EXPECT_FALSE(is_blank("\xff"));
  EXPECT_TRUE(is_blank(""));
}

}  // namespace
}  // namespace qz::sessions
