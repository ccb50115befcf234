/*
 * Checks how gathered candidates become a selection, with a scripted model in place of a real one.
 * Candidates of rank 0 and 1 are taken without asking; the rest are offered to the model, whose
 * reply is parsed and then merged behind the mandatory ones. The fixture tests drive that whole
 * path through select, with replies queued beforehand, while the plain tests call the parser and
 * the merge directly.
 */
#include "recall/enricher/note_selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/recall_fakes.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"

namespace qz::recall {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using testing::HasError;

// note_id is 0 for all candidates built here, so the selection has to tell them apart by note_key.
RecallCandidate candidate(std::string key, std::uint8_t rank, std::string detail) {
  // Built before key is moved into the candidate below; after the move its content is unspecified.
  std::string title = "Title of " + key;
  return {.note_id = 0, .reason_rank = rank, .reason_detail = std::move(detail), .note_key = std::move(key),
          .note_type = "decision", .trust = "high", .title = std::move(title), .file_path = {}, .last_verified = {}};
}

class NoteSelectionTest : public ::testing::Test {
 protected:
  // Blocks until the selection has finished, so the local access outlives its use there. Replies
  // must be queued on model_ before the call.
  Result<RecallSelectionOutcome, std::string> select(std::vector<RecallCandidate> candidates) {
    RecallModelAccess access{.client = model_, .provider = "google", .api_key = "k", .pricing = {}};
    return qz::testing::block_on(runtime_->executor(),
                                 select_recall_notes("fix the cache", std::move(candidates), "m", "off", access));
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(1);
  std::shared_ptr<qz::testing::ScriptedRecallModel> model_ = std::make_shared<qz::testing::ScriptedRecallModel>();
};

// Landmines need no judgement: the model must not be asked (or paid).
TEST_F(NoteSelectionTest, OnlyLandminesMakeNoModelCall) {
  auto outcome = select({candidate("a", 0, "src/a.ts"), candidate("b", 1, "")});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(model_->requests().empty());
  ASSERT_EQ(outcome->selections.size(), 2U);
  EXPECT_EQ(outcome->selections[0].authority, RecallAuthority::kLandmine);
  EXPECT_EQ(outcome->selections[0].reason, "landmine on src/a.ts — must read before touching this path");
  EXPECT_FALSE(outcome->usage.model.has_value());
}

TEST_F(NoteSelectionTest, AMalformedReplyIsRetriedOnceAndTheSecondIsUsed) {
  CaptureLogs logs(Level::kWarn);
  model_->push_reply("not json", 10, 0.5);
  // The fence and the spaces after it do not stop this from being read as JSON. "d" is offered but
  // not named, so it is not selected.
  model_->push_reply("```json\n{\"selected\": [{\"id\": \"c\", \"authority\": \"where-to-look\", \"reason\": \"r\"},"
                     " {\"id\": \"a\", \"authority\": \"constraint\", \"reason\": \"again\"},"
                     " {\"id\": \"zz\", \"authority\": \"prior-art\", \"reason\": \"unknown\"}]}\n```  ",
                     20, 0.25);
  auto outcome = select({candidate("a", 0, "src/a.ts"), candidate("c", 3, "cache"), candidate("d", 4, "a")});
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(model_->requests().size(), 2U);
  EXPECT_EQ(model_->requests()[0].user_text, model_->requests()[1].user_text);
  // The mandatory landmine first; "a" named again and the unknown "zz" are ignored.
  ASSERT_EQ(outcome->selections.size(), 2U);
  EXPECT_EQ(outcome->selections[1].note_key, "c");
  EXPECT_EQ(outcome->selections[1].authority, RecallAuthority::kWhereToLook);
  // The rejected reply is paid for too: 10 + 20 tokens, and 0.5 + 0.25 in cost.
  EXPECT_EQ(outcome->usage.input_tokens, 30U);
  EXPECT_DOUBLE_EQ(outcome->usage.cost_usd, 0.75);
  EXPECT_EQ(logs.messages().size(), 1U);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[recall.select] malformed JSON from LLM (json parse: "));
}

TEST_F(NoteSelectionTest, TwoFailuresFailTheSelection) {
  // Valid JSON fails as well when selected is missing or is not a list; both count as malformed
  // and use up the one retry.
  model_->push_reply("{}");
  model_->push_reply("{\"selected\": 3}");
  auto malformed = select({candidate("c", 3, "cache")});
  ASSERT_FALSE(malformed.has_value());
  EXPECT_THAT(malformed.error(), ::testing::StartsWith("config error: smart-select failed after retry: json parse: "));

  // Failed calls get the same single retry, and the error handed back is that of the second
  // attempt.
  model_->push_failure("timed out");
  model_->push_failure("refused");
  EXPECT_THAT(select({candidate("c", 3, "cache")}), HasError("refused"));
}

TEST_F(NoteSelectionTest, TheRequestCarriesTheExactPromptsAndTheConfiguredProvider) {
  model_->push_reply("{\"selected\": []}");
  ASSERT_TRUE(select({candidate("a", 0, "src/a.ts"), candidate("t", 2, "src/t.ts"), candidate("m", 3, "cache"),
                      candidate("l", 4, "a")})
                  .has_value());
  const auto request = model_->requests().at(0);
  EXPECT_EQ(request.provider, "google");
  EXPECT_EQ(request.timeout, std::chrono::seconds(30));
  // Pins the length of the fixed instructions in bytes, so a change to their wording may have to
  // change this number too.
  EXPECT_EQ(request.system_text.size(), 1301U);
  EXPECT_TRUE(request.system_text.ends_with("return {\"selected\": []}."));
  // "a" has rank 0 and is listed by key alone. For the others the rank picks the second line: 2
  // gives "touches", 3 "matched term" and 4 "linked from".
  EXPECT_EQ(request.user_text,
            "USER PROMPT:\nfix the cache\n\n"
            "MANDATORY (already selected, do not return):\n- a\n\n"
            "CANDIDATES (pick the relevant ones):\n"
            "- id=t type=decision trust=high title=\"Title of t\"\n  touches src/t.ts\n"
            "- id=m type=decision trust=high title=\"Title of m\"\n  matched term \"cache\"\n"
            "- id=l type=decision trust=high title=\"Title of l\"\n  linked from [[a]]\n");
}

TEST(SelectionReply, FencesAndWhiteSpaceAreAcceptedOtherShapesAreNot) {
  struct Case {
    const char* reply;
    bool ok;
  };
  // A fence may be missing at either end and reason may be absent, but authority must be there and
  // be a known value. Text before the JSON is refused.
  const Case cases[] = {
      {"{\"selected\": []}", true},
      {"  ```json\n{\"selected\": []}\n```\n", true},
      {"```\n{\"selected\": []}\n```", true},
      {"{\"selected\":[]}```", true},
      {"```json {\"selected\":[]}", true},
      {"{\"selected\": [{\"id\": \"x\", \"authority\": \"constraint\"}]}", true},
      {"{\"selected\": [{\"id\": \"x\", \"authority\": \"boss\", \"reason\": \"r\"}]}", false},
      {"{\"selected\": [{\"id\": \"x\", \"reason\": \"r\"}]}", false},
      {"{\"picked\": []}", false},
      {"Here you go: {\"selected\": []}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_selection_reply(c.reply).has_value(), c.ok);
  }
  // Column 14 is the closing brace of the 14-character reply, the point where the field is known
  // to be missing.
  EXPECT_THAT(parse_selection_reply("{\"picked\": []}"),
              HasError("json parse: missing field `selected` at line 1 column 14 (got: {\"picked\": []})"));

  // A long answer is shown by its first 200 bytes, cut back to a whole
  // character, and "…".
  const std::string prose = std::string(199, 'a') + "\xC3\xA9" + std::string(300, 'b');
  const auto long_answer = parse_selection_reply(prose);
  ASSERT_FALSE(long_answer.has_value());
  // The two-byte character fills bytes 200 and 201, so a cut after 200 would split it; 199 bytes
  // are shown.
  EXPECT_THAT(long_answer.error(), ::testing::EndsWith("(got: " + std::string(199, 'a') + "…)"));
}

// The model's own repetitions are its business; only what was chosen before
// it answered, and what it was never offered, are left out.
TEST(SelectionMerge, KeepsRepeatsDropsMandatoryAndUnknownIds) {
  // Captured from debug level, because dropped ids are logged below warning level.
  CaptureLogs logs(Level::kDebug);
  std::vector<RecallSelection> mandatory{{.note_key = "a", .reason = "m", .authority = RecallAuthority::kLandmine}};
  const std::vector<SelectionReplyItem> items{{.id = "c", .authority = RecallAuthority::kConstraint, .reason = "x"},
                                              {.id = "a", .authority = RecallAuthority::kPriorArt, .reason = {}},
                                              {.id = "zz", .authority = RecallAuthority::kPriorArt, .reason = {}},
                                              {.id = "c", .authority = RecallAuthority::kFreshness, .reason = {}}};
  // "c" is the one offered candidate. "a" is already mandatory and not in the offered list, so the
  // merge drops it as unknown, just like "zz". Both "c" items stay, giving 1 + 2 = 3 entries.
  const auto merged = merge_selection_reply(std::move(mandatory), items, {candidate("c", 3, "cache")});
  ASSERT_EQ(merged.size(), 3U);
  EXPECT_EQ(merged[0].note_key, "a");
  EXPECT_EQ(merged[1].authority, RecallAuthority::kConstraint);
  EXPECT_EQ(merged[2].note_key, "c");
  EXPECT_EQ(merged[2].authority, RecallAuthority::kFreshness);
  EXPECT_TRUE(logs.contains(Level::kDebug, "[recall.select] LLM returned unknown id \"a\"; dropping"));
  EXPECT_TRUE(logs.contains(Level::kDebug, "[recall.select] LLM returned unknown id \"zz\"; dropping"));
}

}  // namespace
}  // namespace qz::recall
