// The readers of member agent events and the restore of persisted rows into
// a run.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "team/members/team_event_readers.hpp"
#include "team/restore/team_run_restore.hpp"

namespace qz::team {
namespace {

// Bad JSON marks the test as failed but does not stop it; the caller goes on with a default value,
// so the first failure to look at is the one printed here.
json::Value event(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

TEST(TeamReadersTest, CreditBalance) {
  struct Case {
    std::string_view event;
    std::optional<double> balance;
  };
  // A leading currency sign, blanks and well-formed thousands groups are accepted: "$1,234.50"
  // gives 1234.5. A group after a comma must have three digits, which rules out "1,23" and
  // "1,2345", and the first may not have four, which rules out "1234,567". Negative amounts are
  // refused both as number and as text. A credits_balance of null still hides the valid
  // creditsBalance next to it.
  for (const Case& c : {Case{R"({"credits_balance":12.5})", 12.5}, Case{R"({"credits_balance":"$1,234.50"})", 1234.5},
                        Case{R"({"creditsBalance":" \u20ac7 "})", 7.0}, Case{R"({"credits_balance":"1,23"})", {}},
                        Case{R"({"credits_balance":"1,2345"})", {}}, Case{R"({"credits_balance":"1234,567"})", {}},
                        Case{R"({"credits_balance":"\u20ac"})", {}}, Case{R"({"credits_balance":-3})", {}},
                        Case{R"({"credits_balance":"-3"})", {}}, Case{R"({"credits_balance":"0"})", 0.0},
                        Case{R"({"credits_balance":"1.2.3"})", {}}, Case{R"({"credits_balance":"5."})", {}},
                        Case{R"({"credits_balance":null,"creditsBalance":4})", {}}, Case{R"({"other":1})", {}}}) {
    EXPECT_EQ(parse_credit_balance(event(c.event)), c.balance) << c.event;
  }
}

TEST(TeamReadersTest, TurnOutcomeUsageAndEditedPaths) {
  // Failure words win over interruption words, so "error after interrupt" is failed. A status that
  // is missing or not a string counts as completed.
  for (auto [status, outcome] : {std::pair{R"({"status":"ERROR"})", "failed"},
                                 {R"({"status":"turnFailed"})", "failed"},
                                 {R"({"status":"user_cancelled"})", "interrupted"},
                                 {R"({"status":"Aborted"})", "interrupted"},
                                 {R"({"status":"error after interrupt"})", "failed"},
                                 {R"({})", "completed"},
                                 {R"({"status":7})", "completed"},
                                 {R"({"status":"shutdown"})", "interrupted"},
                                 {R"({"status":"notFound"})", "failed"}}) {
    EXPECT_EQ(classify_native_child_status(event(status)), outcome) << status;
  }
  // A turn end: a present error fails it, else the first present reason key decides.
  for (auto [turn_end, outcome] : {std::pair{R"({"stop_reason":"end_turn"})", "completed"},
                                   {R"({"stop_reason":"CANCELLED"})", "interrupted"},
                                   {R"({"error":{},"stop_reason":"end_turn"})", "failed"},
                                   {R"({"error":null,"stopReason":"tool failure"})", "failed"},
                                   {R"({"stop_reason":null,"reason":"aborted"})", "completed"},
                                   {R"({"reason":"interrupted by user"})", "interrupted"},
                                   {R"({"status":"failed"})", "completed"}}) {
    // An error counts as soon as it is not null, even as an empty object. A reason key counts even
    // when it is null: stop_reason null ends the search, so "aborted" under reason is not seen.
    // The status key plays no part here, which is why "failed" under it still gives completed.
    EXPECT_EQ(classify_turn_terminal_status(event(turn_end)), outcome) << turn_end;
  }

  // Counts are judged one by one: 10.0 and -1 are left unset because they are not plain
  // non-negative integers, while 4 and 2 from the same object are kept.
  auto usage = read_turn_usage_update(event(R"({"type":"usage_update","usage":{"input_tokens":10.0,"output_tokens":4,)"
                                            R"("reasoning_output_tokens":-1,"cache_read_input_tokens":2}})"));
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->input_tokens, std::nullopt);
  EXPECT_EQ(usage->output_tokens, std::optional<std::uint64_t>(4));
  EXPECT_EQ(usage->reasoning_output_tokens, std::nullopt);
  EXPECT_EQ(usage->cache_read_input_tokens, std::optional<std::uint64_t>(2));
  EXPECT_FALSE(usage->turn_ended);
  // Without a usage key there is no update, even at the end of a turn. With one that is not an
  // object, the update carries only the fact that the turn ended.
  EXPECT_EQ(read_turn_usage_update(event(R"({"type":"turn_complete"})")), std::nullopt);
  EXPECT_EQ(read_turn_usage_update(event(R"({"type":"turn_complete","usage":3})")),
            std::optional<TeamUsageUpdate>(TeamUsageUpdate{.turn_ended = true}));

  // The single path and the list are merged, sorted and freed of duplicates; the number and the
  // empty string are dropped.
  EXPECT_EQ(read_edited_paths(event(R"({"type":"tool_use_start","tool_name":"Write",)"
                                    R"("tool_input":{"file_path":"b","paths":["b","a",3,""]}})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(
      read_edited_paths(event(R"({"type":"tool_use_start","tool_name":"Read","tool_input":{"path":"a"}})")).empty());
}

TEST(TeamReadersTest, RestoreRowsIntoARun) {
  TeamCoordinator run;
  // Labels are matched without regard to case, so the second row is the same task and the row
  // restored first is kept.
  restore_team_task(run, {.label = "T1", .title = "first"});
  restore_team_task(run, {.label = "t1", .title = "second"});
  ASSERT_EQ(run.tasks.size(), 1u);
  EXPECT_EQ(run.tasks[0].title, "first");

  // The lead is restored second yet ends up in front. The repeated row for "w" keeps the name
  // Worker and its place, but its status, current task and activity time replace the old ones, and
  // its missing task clears T1.
  restore_team_member(run, "w", "Worker", 2, TeamRole::kWorker, TeamMemberStatus::kWorking, "T1", 10);
  restore_team_member(run, "lead", "Lead", 0, TeamRole::kLead, TeamMemberStatus::kIdle, std::nullopt, 11);
  restore_team_member(run, "w", "Renamed", 5, TeamRole::kLead, TeamMemberStatus::kDraining, std::nullopt, 12);
  ASSERT_EQ(run.members.size(), 2u);
  EXPECT_EQ(run.members[0].session_id, "lead");
  EXPECT_EQ(run.members[1].name, "Worker");
  EXPECT_EQ(run.members[1].status, TeamMemberStatus::kDraining);
  EXPECT_EQ(run.members[1].current_task, std::nullopt);
  EXPECT_EQ(run.members[1].last_item_activity_ms, 12);

  // Stored claims take their claim form, a leading "/" being the
  // workspace's root; one that climbs out claims nothing.
  restore_team_claim(run, "T1", "w", " .\\Src\\");
  // The claim above loses its blank, its leading dot and its trailing separator, and is lowered
  // with forward slashes to "src". Here only the leading slash goes and the wildcard stays.
  restore_team_claim(run, "T1", "w", "/lib/**");
  // Reduces to nothing and adds no claim, so the four calls leave two.
  restore_team_claim(run, "T1", "w", "././");
  restore_team_claim(run, "T1", "w", "../up/**");
  ASSERT_EQ(run.claims.size(), 2u);
  EXPECT_EQ(run.claims[0].glob, "src");
  EXPECT_EQ(run.claims[1].glob, "lib/**");

  run.completed_paths["w"] = {"src/a.cpp", "docs/x.md", "lib/b.cpp"};
  // The folder "src" covers src/a.cpp and "lib/b.cpp" matches itself, which makes two; docs/x.md
  // is covered by neither. The lead has no completed paths and gets zero.
  EXPECT_EQ(count_member_path_overlap(run, "w", {"src", "lib/b.cpp"}), 2u);
  EXPECT_EQ(count_member_path_overlap(run, "lead", {"src"}), 0u);

  // Persisted status words must match exactly, case included, and the error repeats the word as
  // stored. For an empty word the message therefore ends in a space.
  EXPECT_EQ(parse_team_task_status("in_progress").value(), TeamTaskStatus::kInProgress);
  EXPECT_EQ(parse_team_task_status("Done").error(), "unknown persisted Team task status Done");
  EXPECT_EQ(parse_team_task_status("").error(), "unknown persisted Team task status ");

  EXPECT_EQ(event_latency_ms(event(R"({"latencyMs":0})")), std::optional<std::uint64_t>(0));
  EXPECT_EQ(event_latency_ms(event(R"({"latencyMs":12.5})")), std::nullopt);
  EXPECT_EQ(event_latency_ms(event(R"({"latencyMs":-3})")), std::nullopt);
  EXPECT_EQ(event_latency_ms(event(R"([1])")), std::nullopt);
  // Leading zeros are fine, but an empty text, a letter or four digits are invalid.
  for (auto [text, invalid] : {std::pair{"05", false}, {"", true}, {"1234", true}, {"1a", true}, {"7", false}}) {
    EXPECT_EQ(fraction_digits_invalid(text), invalid) << text;
  }
}

}  // namespace
}  // namespace qz::team
