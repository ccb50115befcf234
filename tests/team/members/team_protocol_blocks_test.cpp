/*
 * Checks how the last complete fenced block of a reply becomes a task plan, a member report or a
 * verification verdict, or else a single error text. The first test pins the block search alone;
 * the others go through the parsers, where a reply can fail at three stages: no block, a body that
 * does not decode, or a decoded body that breaks a schema rule. Small helpers build the replies
 * and turn a parse result into text, so that accepted and refused inputs share one table. The
 * error texts are compared word for word, so rewording one in the parser breaks these tables.
 */
#include "team/members/team_protocol_blocks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "support/skipped_value_nesting.hpp"
#include "team/members/team_fenced_block.hpp"

namespace qz::team {
namespace {

// Puts the closing fence on its own line and ends with a newline, so two results can be joined and
// the second fence still starts a line. The body therefore reaches the parser with one newline
// added at its end.
std::string fenced(std::string_view info, std::string_view body) {
  return "```" + std::string(info) + "\n" + std::string(body) + "\n```\n";
}

// Success is folded into the word "ok", which lets a limit and the value just past it stand side
// by side in one table. What was parsed is dropped, so only the reading tests check the values.
std::string error_text_of_plan(std::string_view reply) {
  auto plan = parse_team_plan(reply);
  return plan ? "ok" : team_protocol_error_text(plan.error());
}

std::string error_text_of_report(std::string_view reply) {
  auto report = parse_team_report(reply);
  return report ? "ok" : team_protocol_error_text(report.error());
}

TEST(TeamFencedBlockTest, FindsTheLastCompleteBlock) {
  struct Case {
    std::string text;
    std::optional<std::string_view> body;
  };
  // The newline before a closing fence belongs to the body, hence "B\n" against "body" where the
  // fence follows directly. An unclosed last block is passed over in favour of the complete "A"
  // before it. After the info word only blanks and a carriage return may follow, and its case must
  // match. The last row shows that the search knows nothing of JSON: three backticks inside a
  // string value end the block, leaving {"a":"x as the body.
  const Case cases[] = {
      {"no block here", std::nullopt},
      {"intro\n```team-plan\nA\n```\nmid\n```team-plan\nB\n```", "B\n"},
      {"```team-plan\nA\n```\n```team-plan\nnever closed", "A\n"},
      {"```team-plan\nnever closed", std::nullopt},
      {"```team-plan  \t\r\nbody```", "body"},
      {"```Team-Plan\nbody```", std::nullopt},
      {"```team-plan json\nbody```", std::nullopt},
      {"``` team-plan\nbody```", std::nullopt},
      {"```team-planner\nbody```", std::nullopt},
      {"````team-plan\nbody````", "body"},
      {"text ```team-plan\nbody```", "body"},
      {"```team-plan\n{\"a\":\"x```y\"}\n```", "{\"a\":\"x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_fenced_block(c.text, kTeamPlanInfo), c.body) << c.text;
  }
}

TEST(TeamPlanParserTest, ReadsTasksWithTheirDefaults) {
  // The first task shows the trimming and the dropping of list entries that are not strings or are
  // blank: four files shrink to two. A title that is absent or blank becomes the id, while a
  // missing goal stays an empty string.
  auto plan = parse_team_plan(fenced("team-plan", R"({"tasks":[
      {"id":" T1 ","files":["src/a",3,"  ","src/b "],"goal":"  do it "},
      {"id":"T2","title":"  ","dependsOn":null,"depends_on":["T1"]},
      {"id":"T3","title":"Third","depends_on":["T1"," T2 "]}],"notes":"  "})"));
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->tasks.size(), 3U);
  EXPECT_EQ(plan->tasks[0],
            (PlanTask{.id = "T1", .title = "T1", .goal = "do it", .files = {"src/a", "src/b"}, .depends_on = {}}));
  // The key dependsOn is present with null, and that is enough to keep depends_on from being read,
  // so the T1 listed there is not taken over. The third task has no dependsOn at all and does get
  // its snake case list.
  EXPECT_EQ(plan->tasks[1], (PlanTask{.id = "T2", .title = "T2", .goal = "", .files = {}, .depends_on = {}}));
  EXPECT_EQ(plan->tasks[2].title, "Third");
  EXPECT_EQ(plan->tasks[2].depends_on, (std::vector<std::string>{"T1", "T2"}));
  // Blank notes read as absent, not as an empty string.
  EXPECT_EQ(plan->notes, std::nullopt);
}

TEST(TeamPlanParserTest, RefusesWithTheFirstBrokenRule) {
  // The array is left open here, so that the same prefix can end in either 32 or 33 tasks.
  std::string thirty_two = R"({"tasks":[)";
  for (int i = 0; i < 32; ++i) thirty_two += (i ? "," : "") + std::string(R"({"id":"T)") + std::to_string(i) + "\"}";
  // This copy has to be taken before the closing characters are appended below; after that the
  // extra task would land behind the end of the object and the case would fail as invalid JSON
  // instead of as too many tasks.
  const std::string thirty_three = thirty_two + R"(,{"id":"extra"}]})";
  thirty_two += "]}";
  struct Case {
    // Owns its text because the replies are temporaries built by fenced; a view would dangle once
    // the table is initialised.
    std::string reply;
    std::string_view text;
  };
  // A broken last block is an error even when a valid one precedes it: the parser does not go back
  // to the earlier block. Text after the JSON value is refused as well. Ids are compared without
  // regard to case, also outside ASCII, and the message quotes the later spelling, so T1 followed
  // by t1 reports t1.
  const Case cases[] = {
      {"just prose", "no fenced block found"},
      {fenced("team-plan", R"({"tasks":[{"id":"T1"}]})") + fenced("team-plan", "{oops"),
       "fenced block is not valid JSON"},
      {fenced("team-plan", R"({"tasks":[{"id":"T1"}]} trailing)"), "fenced block is not valid JSON"},
      {fenced("team-plan", "[]"), "schema mismatch: top level must be an object"},
      {fenced("team-plan", R"({"tasks":{}})"), "schema mismatch: missing tasks array"},
      {fenced("team-plan", R"({"tasks":[]})"), "schema mismatch: tasks array is empty"},
      {fenced("team-plan", thirty_two), "ok"},
      {fenced("team-plan", thirty_three), "schema mismatch: too many tasks (33 > 32)"},
      {fenced("team-plan", R"({"tasks":["T1"]})"), "schema mismatch: task must be an object"},
      {fenced("team-plan", R"({"tasks":[{"id":"  "}]})"), "schema mismatch: task missing id"},
      {fenced("team-plan", R"({"tasks":[{"id":"T1"},{"id":"t1"}]})"), "schema mismatch: duplicate task id t1"},
      {fenced("team-plan", R"({"tasks":[{"id":"ÄB"},{"id":"äb"}]})"), "schema mismatch: duplicate task id äb"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text_of_plan(c.reply), c.text) << c.reply;
}

TEST(TeamReportParserTest, ReadsKeysAndTheirSnakeCaseFallbacks) {
  // A blank taskId gives way to task_id, unlike the null dependsOn of the plan test, which blocks
  // its fallback. Generation 0 is valid. In requests the string is skipped, but the object without
  // paths still counts and yields an empty request, so three entries become two.
  auto report = parse_team_report(fenced("team-report", R"({"taskId":"  ","task_id":" T2 ","assignment_generation":0,
      "status":" In-Progress ","files_touched":["a"," "],"requests":[{"paths":["x"," y "]},"skip",{"other":1}],
      "summary":"  half way "})"));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, (TeamReport{.task_id = "T2",
                                 .summary = "half way",
                                 .files_touched = {"a"},
                                 .requests = {ReportRequest{.paths = {"x", "y"}}, ReportRequest{}},
                                 .assignment_generation = 0,
                                 .status = ReportStatus::kProgress}));

  // Status words are matched without regard to case, and both need-paths and needpaths name the
  // same status.
  const std::pair<std::string_view, ReportStatus> spellings[] = {
      {"done", ReportStatus::kDone},           {"progress", ReportStatus::kProgress},
      {"BLOCKED", ReportStatus::kBlocked},     {"need-paths", ReportStatus::kNeedPaths},
      {"needpaths", ReportStatus::kNeedPaths}, {"Question", ReportStatus::kQuestion},
  };
  for (const auto& [spelling, status] : spellings) {
    // The generation here is 2^64 - 1, the largest 64-bit unsigned value. A reader that went
    // through a double could not return it exactly.
    auto read = parse_team_report(fenced(
        "team-report",
        R"({"taskId":"T1","assignmentGeneration":18446744073709551615,"status":")" + std::string(spelling) + "\"}"));
    ASSERT_TRUE(read.has_value()) << spelling;
    EXPECT_EQ(read->status, status) << spelling;
    EXPECT_EQ(read->assignment_generation, 18446744073709551615ULL);
  }
}

TEST(TeamReportParserTest, RefusesWithTheFirstBrokenRule) {
  // The generation must be written as a plain non-negative integer: 1e2 is refused although it
  // equals 100, and so is the string "3". A camel case key of the wrong type is not rescued by a
  // valid snake case key beside it. The unknown status is quoted in lower case, and a space does
  // not stand in for the hyphen of need-paths.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("x")", "schema mismatch: top level must be an object"},
      {R"({"taskId":"  ","status":"done","assignmentGeneration":1})", "schema mismatch: missing taskId"},
      {R"({"taskId":"T1","status":"done"})", "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":"done","assignmentGeneration":"x","assignment_generation":3})",
       "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":"done","assignmentGeneration":-1})",
       "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":"done","assignmentGeneration":1.5})",
       "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":"done","assignmentGeneration":1e2})",
       "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":"done","assignmentGeneration":"3"})",
       "schema mismatch: missing non-negative assignmentGeneration"},
      {R"({"taskId":"T1","status":" ","assignmentGeneration":1})", "schema mismatch: missing status"},
      {R"({"taskId":"T1","status":"Need Paths","assignmentGeneration":1})",
       "schema mismatch: unknown status need paths"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(error_text_of_report(fenced("team-report", body)), text) << body;
  // The second opening fence never closes, so the complete report before it is the one that is
  // read.
  EXPECT_EQ(error_text_of_report(fenced("team-report", R"({"taskId":"T1","status":"done","assignmentGeneration":1})") +
                                 "```team-report\n{unclosed"),
            "ok");
}

TEST(TeamVerificationParserTest, DecodesAndChecksTheVerdict) {
  // The status is given as an object with the single key fail, which decodes to the same value as
  // the plain word. The unknown key extra is skipped.
  auto verdict = parse_team_verification(
      fenced("team-verification",
             R"({"wave":2,"fingerprint":" fp ","status":{"fail":null},"summary":"s","failedTasks":["T1"],)"
             R"("checks":[{"name":"tests","passed":false,"evidence":"ctest: 1 failed"}],"extra":{"nested":[1]}})"));
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ(verdict->fingerprint, " fp ");  // passed on as decoded
  EXPECT_EQ(verdict->status, TeamVerificationStatus::kFail);
  // Encoding again writes the status as a plain word and leaves out the unknown key, so the text
  // is not a copy of the input.
  EXPECT_EQ(json::encode_text(*verdict),
            R"({"wave":2,"fingerprint":" fp ","status":"fail","summary":"s","failedTasks":["T1"],)"
            R"("checks":[{"name":"tests","passed":false,"evidence":"ctest: 1 failed"}]})");

  // Shared by the rows below so that their outcome hangs on the verdict, the failed tasks or the
  // nesting, not on the check.
  const std::string passing_check = R"([{"name":"tests","passed":true,"evidence":"ok"}])";
  // A missing checks key, PASS in capitals and a repeated summary already fail in decoding, so
  // they get the JSON message and not a schema one. Later rows decode and then break a rule: a
  // fail verdict needs both a failed task and a failed check, a pass verdict may have neither. The
  // verdict may also come as an array with its fields in order.
  const std::pair<std::string, std::string_view> cases[] = {
      {"no block", "no fenced block found"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s"})"),
       "fenced block is not valid JSON"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"PASS","summary":"s","checks":[]})"),
       "fenced block is not valid JSON"},
      {fenced("team-verification",
              R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","summary":"t","checks":[]})"),
       "fenced block is not valid JSON"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":" ","status":"pass","summary":"s","checks":[]})"),
       "schema mismatch: missing verification fingerprint"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","checks":[]})"),
       "schema mismatch: checks require a name and non-empty evidence"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","checks":)"
                                   R"([{"name":"t","passed":true,"evidence":" "}]})"),
       "schema mismatch: checks require a name and non-empty evidence"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"fail","summary":"s",)"
                                   R"("failedTasks":["T1"],"checks":)" +
                                       passing_check + "}"),
       "schema mismatch: fail verdict requires failedTasks and a failed check"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s",)"
                                   R"("failedTasks":["T1"],"checks":)" +
                                       passing_check + "}"),
       "schema mismatch: pass verdict contains failed tasks or checks"},
      {fenced("team-verification", R"([1,"f","pass","s",[],)" + passing_check + "]"), "ok"},
      // What an unknown key holds counts toward the block's nesting limit.
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","checks":)" +
                                       passing_check + R"(,"extra":)" + qz::testing::nested_arrays(126) + "}"),
       "ok"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","checks":)" +
                                       passing_check + R"(,"extra":)" + qz::testing::nested_arrays(127) + "}"),
       "fenced block is not valid JSON"},
      {fenced("team-verification", R"({"wave":1,"fingerprint":"f","status":"pass","summary":"s","checks":)"
                                   R"([{"name":"t","passed":true,"evidence":"ok","extra":)" +
                                       qz::testing::nested_arrays(200) + "}]}"),
       "fenced block is not valid JSON"},
  };
  for (const auto& [reply, text] : cases) {
    auto parsed = parse_team_verification(reply);
    EXPECT_EQ(parsed ? "ok" : team_protocol_error_text(parsed.error()), text) << reply;
  }
}

}  // namespace
}  // namespace qz::team
