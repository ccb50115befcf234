/*
 * Checks how the project-context packet, the recall brief and the documentation brief are gathered
 * for a prompt before it is sent. Tests of a single part call its builder directly; the others
 * fill the enrichment inputs with fakes and run all three together on a real runtime. The fakes
 * answer from preset values and keep a list of calls, so a test can tell a contribution that was
 * never tried from one that was tried and gave nothing. Each part ends as included, skipped or
 * failed on its own, and a failure in one must not cost the others theirs.
 */
#include "session_flows/prompt/prompt_enrichment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "fakes/recall_fakes.hpp"
#include "session_flows/prompt/project_context_contribution.hpp"
#include "support/block_on.hpp"

namespace qz::session_flows {
namespace {

namespace pc = project_context;
using log::Level;
using log::testing::CaptureLogs;
using ::testing::ElementsAre;
using qz::testing::FakePromptContextEngine;

// Only the project path varies; the workspace path stays /repo even when a test passes a blank
// project.
pc::SessionContextIdentity session_identity(std::string project = "/repo") {
  return {.session_id = "s1", .agent_id = "claude_code", .project_path = std::move(project),
          .workspace_path = "/repo", .worktree_path = std::nullopt};
}

// Answers from fixed blocks and records what was asked.
class FakeDocumentation final : public DocumentationContextSource {
 public:
  // Public and replaceable, so that a test can put a failure in place of either answer.
  Result<std::optional<std::string>, std::string> ranked = std::optional<std::string>("<project_documentation>\nx");
  Result<std::optional<std::string>, std::string> catalogue =
      std::optional<std::string>("<project_documentation_catalogue>\ny");
  // Keeps the calls in order with their limits, which shows both the fallback from ranked to
  // catalogue and the limit after clamping.
  std::vector<std::string> asked;

  Result<std::optional<std::string>, std::string> ranked_block(std::string_view, std::string_view,
                                                               std::uint32_t limit) override {
    asked.push_back("ranked " + std::to_string(limit));
    return ranked;
  }
  Result<std::optional<std::string>, std::string> catalogue_block(std::string_view, std::uint32_t limit) override {
    asked.push_back("catalogue " + std::to_string(limit));
    return catalogue;
  }
};

// Gives each test an enabled engine that knows the scope of /repo, the least a packet needs to get
// as far as compiling.
class PromptEnrichmentTest : public ::testing::Test {
 protected:
  // The default member initializers run before this body, so engine_ already exists here.
  PromptEnrichmentTest() {
    engine_->config.enabled = true;
    engine_->scopes["/repo"] = {.project_key = "P", .workspace_key = "W"};
  }

  // Reads engine_ at the time of the call, so a test may change or replace the engine first. It
  // blocks until the contribution is settled, after which the engine's call list can be read.
  ProjectContextContribution packet(std::string prompt = "fix the cache", std::string project = "/repo") {
    return qz::testing::block_on(runtime_->executor(),
                                 build_project_context_contribution(engine_, session_identity(project), prompt));
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  // Declared after runtime_, so the fixture lets go of its engine before the runtime is destroyed.
  std::shared_ptr<FakePromptContextEngine> engine_ = std::make_shared<FakePromptContextEngine>();
};

// A disabled feature, a blank task and a blank project each end the attempt before the engine is
// told anything. The status alone would not prove that, since later abstentions are skipped too;
// the empty call list does.
TEST_F(PromptEnrichmentTest, EarlyAbstentionsSkipWithoutTelemetry) {
  struct Case {
    const char* why;
    bool enabled;
    std::string prompt;
    std::string project;
  };
  const Case cases[] = {{"disabled", false, "fix it", "/repo"},
                        {"blank task", true, " \n", "/repo"},
                        {"blank project", true, "fix it", "  "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh engine per case starts with an empty call list. It has no scopes either, which does
    // not matter because these exits come before the scope is looked up.
    engine_ = std::make_shared<FakePromptContextEngine>();
    engine_->config.enabled = c.enabled;
    const auto result = packet(c.prompt, c.project);
    EXPECT_EQ(result.contribution.status, ContributionStatus::kSkipped);
    EXPECT_TRUE(engine_->calls().empty());
  }
}

// The full path of a packet that succeeds: the activity is noted first, then the scope, and the
// telemetry comes last, once the outcome is known.
TEST_F(PromptEnrichmentTest, ACompiledPacketIsIncludedWithItsPartsAndTheBudgets) {
  // Below the lower bound, so the request gets 2000 characters. The selection gets two thirds of
  // that, rounded down: 2000 * 2 / 3 = 1333.
  engine_->config.automatic_context_budget_chars = 500;
  engine_->compile_result = pc::CompiledPacket{
      .text = "PACKET",
      .parts = {{.first_text = "e1", .citations = {{"e1", "src/a.ts"}}, .tokens = 3},
                {.first_text = "e2", .citations = {}, .tokens = 1}}};
  const auto result = packet();
  EXPECT_EQ(result.contribution.status, ContributionStatus::kIncluded);
  EXPECT_EQ(result.contribution.text, "PACKET");
  // The items are the first_text of each part. The second part has no citations and is still
  // listed; these keys later tell which parts were placed.
  EXPECT_THAT(result.contribution.items, ElementsAre("e1", "e2"));
  EXPECT_EQ(result.contribution.order, 0U);
  EXPECT_EQ(result.parts.size(), 2U);
  const auto request = engine_->compile_requests().at(0);
  EXPECT_EQ(request.budget_chars, 2000U);
  EXPECT_EQ(request.selection_budget_chars, 1333U);
  EXPECT_THAT(engine_->calls(), ElementsAre("activity prompt_dispatch", "scope s1", "telemetry compiled initial"));

  // The upper bound: 30000 becomes 12000, and two thirds of that is 8000.
  EXPECT_EQ(packet_budget(30000).budget_chars, 12000U);
  EXPECT_EQ(packet_budget(30000).selection_chars, 8000U);
}

// From the scope step on, an attempt that yields no packet still leaves a telemetry record.
// Abstaining gives a skipped contribution, while an unavailable packet gives a failed one.
TEST_F(PromptEnrichmentTest, OutcomesAfterTheScopeStepAreRecorded) {
  // Without a known scope the attempt ends there, and the "scope s1" call of a successful run does
  // not appear.
  engine_->scopes.clear();
  EXPECT_EQ(packet().contribution.status, ContributionStatus::kSkipped);
  EXPECT_THAT(engine_->calls(), ElementsAre("activity prompt_dispatch", "telemetry abstained scope_unresolved initial"));

  // A new engine drops the calls of the first part. The scope has to be set again, or this run
  // would end as scope_unresolved and not reach the coverage check.
  engine_ = std::make_shared<FakePromptContextEngine>();
  engine_->config.enabled = true;
  engine_->scopes["/repo"] = {.project_key = "P", .workspace_key = "W"};
  engine_->has_entry = false;
  EXPECT_EQ(packet().contribution.status, ContributionStatus::kSkipped);
  EXPECT_EQ(engine_->calls().back(), "telemetry abstained no_coverage initial");

  // The same engine goes on, so its list still holds the previous run; hence the look at the last
  // call. The phase set here replaces "initial" in the record.
  engine_->has_entry = true;
  engine_->phase = "plan";
  engine_->compile_result = pc::PacketUnavailable{.reason = "storage"};
  EXPECT_EQ(packet().contribution.status, ContributionStatus::kFailed);
  EXPECT_EQ(engine_->calls().back(), "telemetry unavailable plan");
}

// Time spent before the compilation counts against the 150 ms.
TEST_F(PromptEnrichmentTest, TheDeadlinePassedBeforeCompilingStartsNothing) {
  // The lookup uses up all of the 150 ms, so no time is left for compiling and no request may
  // reach the engine.
  engine_->lookup_takes = std::chrono::milliseconds(150);
  EXPECT_EQ(packet().contribution.status, ContributionStatus::kSkipped);
  EXPECT_TRUE(engine_->compile_requests().empty());
  EXPECT_EQ(engine_->calls().back(), "telemetry abstained deadline initial");
}

// A compilation that has begun is not waited for past the deadline: the prompt goes on without the
// packet, and the record says deadline as if compiling had never started.
TEST_F(PromptEnrichmentTest, ASlowCompilationIsLeftBehindAtTheDeadline) {
  engine_->lookup_takes = std::chrono::milliseconds(140);  // 10 ms remain
  engine_->compile_result = pc::CompiledPacket{.text = "LATE", .parts = {}};
  // Held back, the compilation cannot finish within the 10 ms, so the deadline decides the outcome
  // and "LATE" is not used.
  engine_->hold_compile();
  const auto result = packet();
  EXPECT_EQ(result.contribution.status, ContributionStatus::kSkipped);
  // The request carries what is left of the time, 150 - 140 = 10 ms, not the full allowance.
  EXPECT_EQ(engine_->compile_requests().at(0).remaining, std::chrono::milliseconds(10));
  EXPECT_EQ(engine_->calls().back(), "telemetry abstained deadline initial");
  // packet() has returned while the compilation is still held; it is let go here, before the
  // fixture takes down the runtime.
  engine_->release_compile();
}

// One row per way to a brief. The ranked search is asked first when it is enabled and has a
// budget, and the catalogue, with its fixed limit of 4000, stands in when it is not or when it
// fails.
TEST_F(PromptEnrichmentTest, DocumentationPicksRankedOrCatalogue) {
  struct Case {
    const char* why;
    bool enabled;
    bool ranked_enabled;
    std::uint32_t budget;
    bool ranked_fails;
    std::vector<std::string> asked;
    std::optional<std::string> brief;
  };
  // A budget of 80000 is cut to 50000 before the search is asked. A budget of 0 means no ranked
  // search at all, and is not raised to a minimum. When documentation is off, the source is not
  // asked even once.
  const Case cases[] = {
      {"off", false, true, 12000, false, {}, std::nullopt},
      {"ranked", true, true, 12000, false, {"ranked 12000"}, "<project_documentation>\nx"},
      {"limit", true, true, 80000, false, {"ranked 50000"}, "<project_documentation>\nx"},
      {"budget 0", true, true, 0, false, {"catalogue 4000"}, "<project_documentation_catalogue>\ny"},
      {"ranked off", true, false, 12000, false, {"catalogue 4000"}, "<project_documentation_catalogue>\ny"},
      {"ranked fails", true, true, 12000, true, {"ranked 12000", "catalogue 4000"},
       "<project_documentation_catalogue>\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CaptureLogs logs(Level::kWarn);
    // Made anew for each case, as is the log capture, so neither calls nor warnings carry over
    // from the row before.
    FakeDocumentation source;
    if (c.ranked_fails) source.ranked = fail(std::string("documentation I/O failed: boom"));
    EXPECT_EQ(build_documentation_brief(&source, "/repo", "q", c.enabled, c.ranked_enabled, c.budget), c.brief);
    EXPECT_EQ(source.asked, c.asked);
    // Checked both ways: the warning must appear when the search failed and must be absent
    // otherwise.
    EXPECT_EQ(logs.contains(Level::kWarn, "[documentation-context] ranked search failed for project /repo: "
                                          "documentation I/O failed: boom"),
              c.ranked_fails);
  }
  // With the catalogue failing there is nothing left to fall back on: the brief is empty and the
  // error ends in a warning, not in the result.
  FakeDocumentation failing;
  failing.catalogue = fail(std::string("invalid documentation path: x"));
  CaptureLogs logs(Level::kWarn);
  EXPECT_EQ(read_documentation_catalogue_or_skip(&failing, "/repo"), std::nullopt);
  EXPECT_TRUE(logs.contains(Level::kWarn,
                            "[documentation-context] skipped catalogue for project /repo: invalid documentation path: x"));
}

// All three services succeed at once, and each result must come back in its own field with its own
// text.
TEST_F(PromptEnrichmentTest, TheThreeContributionsComeBackTogether) {
  engine_->compile_result = pc::CompiledPacket{.text = "PACKET", .parts = {}};
  auto vault = std::make_shared<qz::testing::FakeRecallVault>();
  // This candidate comes out as a landmine and is placed without a selection model; none is set in
  // the inputs.
  vault->gathered.candidates = {{.note_id = 1, .reason_rank = 1, .reason_detail = "", .note_key = "n1",
                                 .note_type = "pitfall", .trust = "high", .title = "t", .file_path = {}, .last_verified = {}}};
  auto documentation = std::make_shared<FakeDocumentation>();
  settings::AppSettings settings;
  settings.recall.enabled = true;
  settings.api_keys["gemini"] = "key";
  auto inputs = prompt_enrichment_inputs(settings, session_identity(), "fix the cache");
  inputs.engine = engine_;
  inputs.recall_vault = vault;
  inputs.documentation = documentation;
  const PromptEnrichment enrichment =
      qz::testing::block_on(runtime_->executor(), enrich_prompt_for_dispatch(std::move(inputs)));
  EXPECT_EQ(enrichment.project_context.text, "PACKET");
  EXPECT_EQ(enrichment.recall.status, ContributionStatus::kIncluded);
  EXPECT_EQ(enrichment.recall.text, "<!-- RECALL BRIEF (auto-injected; project memory) -->\n[landmine] n1");
  EXPECT_EQ(enrichment.documentation.text, "<project_documentation>\nx");
  // Documentation has order 2 and the packet order 0, which places the packet first when the
  // prompt is composed.
  EXPECT_EQ(enrichment.documentation.order, 2U);

  // Without any service every contribution is skipped and the prompt goes as it is.
  auto bare = prompt_enrichment_inputs(settings::AppSettings{}, session_identity(), "hello");
  const PromptEnrichment nothing = qz::testing::block_on(runtime_->executor(), enrich_prompt_for_dispatch(bare));
  EXPECT_EQ(nothing.project_context.status, ContributionStatus::kSkipped);
  EXPECT_EQ(nothing.recall.status, ContributionStatus::kSkipped);
  EXPECT_EQ(nothing.documentation.status, ContributionStatus::kSkipped);
}

// A selection model whose call throws: the recall contribution dies.
class ThrowingRecallModel final : public recall::RecallModelClient {
 public:
  // This is a plain function, not a coroutine, as its body has no co_ keyword. It therefore throws
  // at the call itself, before there is an awaitable to wait on.
  boost::asio::awaitable<Result<recall::RecallModelReply, std::string>> complete(
      recall::RecallSelectionRequest, std::string, std::map<std::string, settings::ModelPricing>) override {
    throw std::runtime_error("model exploded");
  }
};

// Whichever contributions run, and whether one of them runs alone, the
// settled ones keep their status and a dying one ends failed, never the
// whole enrichment.
TEST_F(PromptEnrichmentTest, EachContributionEndsWithItsOwnStatusWhicheverOfThemRun) {
  using S = ContributionStatus;
  struct Case {
    const char* why;
    bool packet_enabled;
    bool recall_enabled;
    bool documentation_enabled;
    S packet;
    S recall;
    S documentation;
  };
  // Recall fails in each row that turns it on, because the model throws. The rows differ in what
  // runs beside it, so a lone contribution is shown to be contained just like one of several.
  const Case cases[] = {
      {"all three run, recall dies", true, true, true, S::kIncluded, S::kFailed, S::kIncluded},
      {"recall runs alone and dies", false, true, false, S::kSkipped, S::kFailed, S::kSkipped},
      {"the packet runs alone", true, false, false, S::kIncluded, S::kSkipped, S::kSkipped},
      {"the documentation runs alone", false, false, true, S::kSkipped, S::kSkipped, S::kIncluded},
      {"packet and recall run", true, true, false, S::kIncluded, S::kFailed, S::kSkipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The engine is shared by all rows, so both its switch and its result are set again each time.
    // Its call list grows across rows and is not checked here.
    engine_->config.enabled = c.packet_enabled;
    engine_->compile_result = pc::CompiledPacket{.text = "PACKET", .parts = {}};
    settings::AppSettings settings;
    settings.recall.enabled = c.recall_enabled;
    settings.documentation_enabled = c.documentation_enabled;
    auto inputs = prompt_enrichment_inputs(settings, session_identity(), "fix the cache");
    // The services are supplied in every row, so a skipped status comes from the settings and not
    // from a missing service.
    inputs.engine = engine_;
    auto vault = std::make_shared<qz::testing::FakeRecallVault>();
    // Not a landmine: the model is asked to choose it.
    vault->gathered.candidates = {{.note_id = 1, .reason_rank = 5, .reason_detail = "", .note_key = "n1",
                                   .note_type = "pattern", .trust = "high", .title = "t", .file_path = {},
                                   .last_verified = {}}};
    inputs.recall_vault = vault;
    inputs.recall_model = std::make_shared<ThrowingRecallModel>();
    inputs.documentation = std::make_shared<FakeDocumentation>();
    CaptureLogs logs(Level::kError);
    const PromptEnrichment enrichment =
        qz::testing::block_on(runtime_->executor(), enrich_prompt_for_dispatch(std::move(inputs)));
    EXPECT_EQ(enrichment.project_context.status, c.packet);
    EXPECT_EQ(enrichment.recall.status, c.recall);
    // The kind must be right even when the contribution failed or was skipped, since the kind
    // tells whose block it is.
    EXPECT_EQ(enrichment.recall.kind, ContextContributionKind::kDozuvi);
    EXPECT_EQ(enrichment.documentation.status, c.documentation);
    EXPECT_EQ(enrichment.documentation.kind, ContextContributionKind::kDocumentation);
    // The exception's text must reach the error log when recall dies, and no such line may appear
    // when recall did not run.
    EXPECT_EQ(logs.contains(Level::kError, "[runtime] task panicked: model exploded"), c.recall == S::kFailed);
  }
}

// The brief shares the caller's blocking trip only when nothing of the
// enrichment would run beside it.
TEST_F(PromptEnrichmentTest, TheDocumentationBriefRunsAloneOnlyWithRecallAndProjectContextOff) {
  struct Case {
    const char* why;
    bool documentation;
    bool recall;
    settings::RecallMode mode;
    bool engine;
    bool project_context;
    bool alone;
  };
  using M = settings::RecallMode;
  // Documentation must be on, and both others must be off. Recall is off by its switch or by its
  // mode, and project context is off when there is no engine or when the engine's settings disable
  // it.
  const Case cases[] = {
      {"defaults, no engine", true, false, M::kSuggested, false, false, true},
      {"engine with project context off", true, false, M::kSuggested, true, false, true},
      {"recall on but mode off", true, true, M::kOff, false, false, true},
      {"project context on", true, false, M::kSuggested, true, true, false},
      {"recall on", true, true, M::kSuggested, false, false, false},
      {"documentation off", false, false, M::kSuggested, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    settings::AppSettings settings;
    settings.documentation_enabled = c.documentation;
    settings.recall.enabled = c.recall;
    settings.recall.mode = c.mode;
    engine_->config.enabled = c.project_context;
    // The engine's switch is set in every row, but a row without an engine passes null, and the
    // function must cope with that.
    EXPECT_EQ(only_documentation_brief_runs(settings, c.engine ? engine_.get() : nullptr), c.alone);
  }
}

// A brief built beforehand is the contribution as it is, the source not
// asked again; a job that died gives a failed contribution with its warning.
TEST_F(PromptEnrichmentTest, ABriefBuiltBeforehandIsUsedAsItEnded) {
  settings::AppSettings settings;
  auto documentation = std::make_shared<FakeDocumentation>();
  // The outcome has two layers: whether the job ran to its end, and within that an optional brief,
  // since a finished job may have found nothing.
  const DocumentationBriefOutcome built =
      build_documentation_brief_contained(documentation.get(), settings, "/repo", "q");
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, std::optional<std::string>("<project_documentation>\nx"));
  // Forgets the call made by the build above, so that an empty list later proves the enrichment
  // did not ask.
  documentation->asked.clear();

  auto inputs = prompt_enrichment_inputs(settings, session_identity(), "fix the cache");
  inputs.documentation = documentation;
  // Differs from the fake's own text, so the result shows which of the two was used.
  inputs.documentation_brief = std::optional<std::string>("<project_documentation>\nbuilt");
  // The inputs are copied here, not moved, because they are used again below with another outcome.
  const PromptEnrichment used = qz::testing::block_on(runtime_->executor(), enrich_prompt_for_dispatch(inputs));
  EXPECT_EQ(used.documentation.status, ContributionStatus::kIncluded);
  EXPECT_EQ(used.documentation.text, "<project_documentation>\nbuilt");
  EXPECT_TRUE(documentation->asked.empty());

  CaptureLogs logs(Level::kWarn);
  // A job that died is not tried again: the contribution fails with a warning and the source is
  // still not asked.
  inputs.documentation_brief = DocumentationBriefOutcome(fail(rt::JoinError::panicked("boom")));
  const PromptEnrichment died = qz::testing::block_on(runtime_->executor(), enrich_prompt_for_dispatch(inputs));
  EXPECT_EQ(died.documentation.status, ContributionStatus::kFailed);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[documentation-context] brief task did not complete: "));
  EXPECT_TRUE(documentation->asked.empty());
}

// The key for provider "google" is stored under "gemini", while "openai" is looked up by its own
// name. A provider without a key gives an empty string, not an error.
TEST(RecallProviderKey, GoogleIsKeyedGemini) {
  const std::map<std::string, std::string> keys{{"gemini", "g"}, {"openai", "o"}};
  EXPECT_EQ(recall::recall_provider_api_key(keys, "google"), "g");
  EXPECT_EQ(recall::recall_provider_api_key(keys, "openai"), "o");
  EXPECT_EQ(recall::recall_provider_api_key(keys, "anthropic"), "");
}

// The block is whatever stands before the original prompt at the end of the enriched text, without
// the blank line between them. "Xprompt" shows that this blank line is not required. Nothing or
// only white space in front gives a skipped block, and so does a text that does not end in the
// prompt, such as "prompt!".
TEST(RecallBlock, TheBriefIsTakenBackOutOfTheEnrichedPrompt) {
  struct Case {
    const char* enriched;
    ContributionStatus status;
    const char* text;
  };
  const Case cases[] = {
      {"BRIEF\n\nprompt", ContributionStatus::kIncluded, "BRIEF"},
      {"Xprompt", ContributionStatus::kIncluded, "X"},
      {"prompt", ContributionStatus::kSkipped, ""},
      {"  \n\nprompt", ContributionStatus::kSkipped, ""},
      {"BRIEF\n\nprompt!", ContributionStatus::kSkipped, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enriched);
    const auto block = extract_recall_block("prompt", c.enriched);
    EXPECT_EQ(block.status, c.status);
    EXPECT_EQ(block.text, c.text);
    // A skipped block is still marked as recall.
    EXPECT_EQ(block.kind, ContextContributionKind::kDozuvi);
  }
}

}  // namespace
}  // namespace qz::session_flows
