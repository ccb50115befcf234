/*
 * Exercises a bounded ledger in which command results are recorded and later claimed by an exact
 * match. A successful match removes the entry and hands back its provenance, so one result can
 * back one claim. Beside the results the ledger tracks references whose result is still awaited,
 * and recording a result settles the expectation with the same session and reference. The tests
 * drive both sides through record, match and the expect and forget calls, and watch the epoch for
 * changes.
 */
#include "agents/session_tables/command_result_ledger.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::agents {
namespace {

CommandResultEntry entry(std::string reference, std::string session = "s1") {
  return {.session_id = std::move(session),
          .evidence_ref = std::move(reference),
          .command = "cargo test",
          .outcome = "passed",
          .provenance = {.scope = ".", .project_key = "P", .workspace_key = "W"}};
}

TEST(CommandResultLedger, MatchesOnlyTheSameSessionReferenceCommandOutcomeAndKeys) {
  struct Case {
    const char* name;
    std::string session, reference, command, outcome, project, workspace;
    bool matches;
  };
  // One character over the longest reference that still matches, which is 200.
  const std::string long_ref(201, 'r');
  const Case cases[] = {
      {"exact", "s1", "toolu_1", "cargo test", "passed", "P", "W", true},
      {"reference trimmed", "s1", "  toolu_1\t", "cargo test", "passed", "P", "W", true},
      {"other session", "s2", "toolu_1", "cargo test", "passed", "P", "W", false},
      {"other reference", "s1", "toolu_9", "cargo test", "passed", "P", "W", false},
      {"other command", "s1", "toolu_1", "cargo build", "passed", "P", "W", false},
      {"unrecognised command", "s1", "toolu_1", "", "passed", "P", "W", false},
      {"other outcome", "s1", "toolu_1", "cargo test", "failed", "P", "W", false},
      {"unavailable", "s1", "toolu_1", "cargo test", "unavailable", "P", "W", false},
      {"other project", "s1", "toolu_1", "cargo test", "passed", "Q", "W", false},
      {"other workspace", "s1", "toolu_1", "cargo test", "passed", "P", "V", false},
      {"blank reference", "s1", "   ", "cargo test", "passed", "P", "W", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ledger for each case, because a match consumes the entry and would leave the next
    // case nothing to find.
    CommandResultLedger ledger;
    ledger.record(entry("toolu_1"));
    const auto found = ledger.match(c.session, c.reference, c.command, c.outcome, c.project, c.workspace);
    EXPECT_EQ(found.has_value(), c.matches);
    // A hit takes the entry out, while a miss must leave it for a later, correct claim.
    EXPECT_EQ(ledger.size(), c.matches ? 0U : 1U);
  }

  // The length limit counts characters of the trimmed reference.
  CommandResultLedger ledger;
  ledger.record(entry(std::string(200, 'r')));
  ledger.record(entry(long_ref));
  EXPECT_FALSE(ledger.match("s1", long_ref, "cargo test", "passed", "P", "W"));
  // With its two blanks this reference has 202 characters, yet it matches because 200 remain after
  // trimming.
  EXPECT_TRUE(ledger.match("s1", " " + std::string(200, 'r') + " ", "cargo test", "passed", "P", "W"));
}

TEST(CommandResultLedger, TakesTheOldestMatchOnceAndDropsTheOldestAtCapacity) {
  CommandResultLedger ledger;
  auto first = entry("toolu_1");
  first.provenance.scope = "first";
  auto second = entry("toolu_1");
  second.provenance.scope = "second";
  // Both entries have the same matching fields and differ in scope alone, so the scope shows which
  // one was taken.
  ledger.record(first);
  ledger.record(second);
  EXPECT_EQ(ledger.match("s1", "toolu_1", "cargo test", "passed", "P", "W")->scope, "first");
  EXPECT_EQ(ledger.match("s1", "toolu_1", "cargo test", "passed", "P", "W")->scope, "second");
  EXPECT_FALSE(ledger.match("s1", "toolu_1", "cargo test", "passed", "P", "W"));

  // The earlier matches emptied the ledger, so this loop adds kCapacity + 1 entries, toolu_0 up to
  // toolu_kCapacity, and pushes out just toolu_0.
  for (std::size_t i = 0; i <= CommandResultLedger::kCapacity; ++i) ledger.record(entry("toolu_" + std::to_string(i)));
  EXPECT_EQ(ledger.size(), CommandResultLedger::kCapacity);
  EXPECT_FALSE(ledger.match("s1", "toolu_0", "cargo test", "passed", "P", "W"));
  EXPECT_TRUE(ledger.match("s1", "toolu_1", "cargo test", "passed", "P", "W"));
}

// A started command's result is expected until it lands, the session's turn
// ends or a waiter gives it up; each change moves the epoch waiters watch.
TEST(CommandResultLedger, ExpectedResultsAreSettledByTheirResultOrForgotten) {
  CommandResultLedger ledger;
  const auto epoch = ledger.changes().epoch();
  ledger.expect("s1", "toolu_1");
  ledger.expect("s1", "toolu_2");
  ledger.expect("s2", "toolu_1");
  EXPECT_NE(ledger.changes().epoch(), epoch);
  EXPECT_TRUE(ledger.expects_any("s1", {"toolu_9", "toolu_1"}));
  EXPECT_FALSE(ledger.expects_any("s3", {"toolu_1"}));

  // The entry belongs to s1 by default, so the expectation s2 holds under the same reference has
  // to survive.
  ledger.record(entry("toolu_1"));
  EXPECT_FALSE(ledger.expects_any("s1", {"toolu_1"}));
  EXPECT_TRUE(ledger.expects_any("s2", {"toolu_1"}));

  // Read after the record above, so that a later difference can come from forget_expected alone.
  const auto before_forget = ledger.changes().epoch();
  ledger.forget_expected("s1", {"toolu_2"});
  EXPECT_FALSE(ledger.expects_any("s1", {"toolu_2"}));
  EXPECT_NE(ledger.changes().epoch(), before_forget);
  ledger.forget_session_expected("s2");
  EXPECT_FALSE(ledger.expects_any("s2", {"toolu_1"}));
}

}  // namespace
}  // namespace qz::agents
