// A wave's admission against a real repository: the NUL-separated dirty
// scan, the scope rules, the checkpoint commit and its durable record, and
// the stale checkpoints that are refused or adopted.

#include "team/waves/team_wave_checkpoint.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "support/git_repo.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_control.hpp"
#include "team/supervision/team_wave_verification.hpp"

namespace qz::team {
namespace {

TEST(TeamDirtyScanTest, NamesAreReadAsGitWroteThem) {
  qz::testing::GitRepo repo;
  repo.commit_file("old.txt", "moved\n");
  repo.commit_file("keep.txt", "same\n");
  repo.git("mv old.txt new.txt");
  repo.write("caf\u00e9/\u00fcber.txt", "x");
  repo.write("a -> b.txt", "not a rename");
  repo.write("keep.txt", "changed\n");
  auto entries = scan_workspace_dirty_entries(repo.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::vector<TeamDirtyEntry> sorted = *entries;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(sorted, (std::vector<TeamDirtyEntry>{{"a -> b.txt", std::nullopt},
                                                 {"caf\u00e9/\u00fcber.txt", std::nullopt},
                                                 {"keep.txt", std::nullopt},
                                                 {"new.txt", "old.txt"}}));
  // A scope sees the plain file as itself, and a rename by either side.
  EXPECT_FALSE(dirty_entry_in_scopes({"a -> b.txt", std::nullopt}, {"b.txt"}));
  EXPECT_TRUE(dirty_entry_in_scopes({"caf\u00e9/\u00fcber.txt", std::nullopt}, {"caf\u00e9/**"}));
  EXPECT_TRUE(dirty_entry_in_scopes({"new.txt", "old.txt"}, {"old.txt"}));
  EXPECT_EQ((TeamDirtyEntry{"new.txt", "old.txt"}).display(), "old.txt -> new.txt");
}

// The same state of one project is one fingerprint whatever order git
// lists untracked files in; another project, or a file moved, is another.
TEST(TeamWaveFingerprintTest, NamesTheStateOfOneProject) {
  git::TeamVerifierWorkspaceSnapshot state{"abc", "diff --git a/x b/x\n", {{"a.txt", "h1"}, {"b.txt", "h2"}}};
  git::TeamVerifierWorkspaceSnapshot reordered = state;
  std::swap(reordered.untracked[0], reordered.untracked[1]);
  git::TeamVerifierWorkspaceSnapshot moved = state;
  moved.untracked[1].first = "c.txt";
  const std::string fingerprint = team_wave_fingerprint("/p", state);
  EXPECT_TRUE(fingerprint.starts_with("sha256:"));
  EXPECT_EQ(fingerprint.size(), 7u + 64u);
  EXPECT_EQ(team_wave_fingerprint("/p", reordered), fingerprint);
  EXPECT_NE(team_wave_fingerprint("/q", state), fingerprint);
  EXPECT_NE(team_wave_fingerprint("/p", moved), fingerprint);
  // Length prefixes keep neighbouring texts apart.
  git::TeamVerifierWorkspaceSnapshot shifted = state;
  shifted.head = "ab";
  shifted.diff = "c" + state.diff;
  EXPECT_NE(team_wave_fingerprint("/p", shifted), fingerprint);
}

class TeamWaveCheckpointTest : public testing::LiveTeamRunTest {
 protected:
  void SetUp() override {
    repo_.commit_file("README.md", "base\n");
    start_run(repo_.path().string());
    for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
    set_checkpoint(head());
    with_run([](TeamRunState& run) {
      run.coordinator.tasks = {task("T1", 0, {"src/**"}, TeamTaskStatus::kDone),
                               task("T2", 1, {"docs/*"}, TeamTaskStatus::kTodo)};
    });
  }

  static TeamTask task(std::string label, std::uint64_t wave, std::vector<std::string> files, TeamTaskStatus status) {
    TeamTask made;
    made.label = std::move(label);
    made.wave_index = wave;
    made.files = std::move(files);
    made.status = status;
    return made;
  }
  std::string head() const { return repo_.git_output("rev-parse HEAD").substr(0, 40); }
  void set_checkpoint(const std::optional<std::string>& sha) {
    TeamRunConfig config;
    config.checkpoint_sha = sha;
    ASSERT_TRUE(storage::set_team_run_config(*db_.database(), "tr-1", json::encode_text(config)).has_value());
  }
  std::optional<std::string> stored_checkpoint() {
    return read_team_run_config(storage::get_team_run(*db_.database(), "tr-1").value()->config_json).checkpoint_sha;
  }
  std::uint64_t base_generation() {
    return team::get_team_run_control(*db_.database(), "tr-1").value()->base_generation;
  }
  std::string admit(std::uint64_t wave) {
    auto admitted = block_on(checkpoint_team_wave(app_, write_gate_, state_.live_agents, registry_, "tr-1", wave));
    if (!admitted) return admitted.error();
    return *admitted ? "admitted" : "already checkpointed";
  }

  qz::testing::GitRepo repo_;
};

// Finished work of an earlier wave is committed under the wave's subject
// and becomes the checkpoint and the base; a clean tree commits nothing.
TEST_F(TeamWaveCheckpointTest, CommitsEarlierWorkAndRecordsTheCheckpoint) {
  const std::string before = head();
  const auto generation = base_generation();
  repo_.write("src/\u00e9t\u00e9.cc", "done in wave 1");
  EXPECT_EQ(admit(1), "admitted");
  EXPECT_NE(head(), before);
  EXPECT_EQ(repo_.git_output("log -1 --format=%s"), "Quillarbor Team checkpoint \u00b7 wave 2\n");
  EXPECT_EQ(repo_.git_output("status --porcelain"), "");
  EXPECT_EQ(stored_checkpoint(), head());
  EXPECT_EQ(base_generation(), generation + 1);
  const auto emitted = events_->payloads_of("team:event");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_NE(emitted[0].find(R"("kind":"checkpoint_created","actorSessionId":null,"payload":"{\"wave\":1,\"sha\":\")"),
            std::string::npos)
      << emitted[0];
  EXPECT_NE(emitted[0].find(R"(\"created\":true,\"dirtyPaths\":1,)"), std::string::npos) << emitted[0];

  // A second admission of the wave, queued behind the first, takes no
  // second checkpoint and leaves the base where the first put it.
  EXPECT_EQ(admit(1), "already checkpointed");
  EXPECT_EQ(base_generation(), generation + 1);
  // A run rebuilt after a restart remembers no checkpoint: it takes one.
  with_run([](TeamRunState& run) { run.checkpointed_wave.reset(); });
  EXPECT_EQ(admit(1), "admitted");  // clean now: HEAD is the checkpoint
  EXPECT_EQ(base_generation(), generation + 2);
  EXPECT_NE(events_->payloads_of("team:event").back().find(R"(\"created\":false,\"dirtyPaths\":0,)"), std::string::npos);
}

// The project context of the checkout is told of a checkpoint commit, and
// of nothing when a clean checkout commits nothing.
TEST_F(TeamWaveCheckpointTest, ACheckpointCommitRefreshesTheProjectContext) {
  auto engine = std::make_shared<qz::testing::FakePromptContextEngine>();
  engine->config.enabled = true;
  engine->scopes[repo_.path().string()] = {.project_key = "P", .workspace_key = "team"};
  engine->registry = {{"P", "team"}, {"Q", "other"}};
  app_.state().manage(std::static_pointer_cast<project_context::PromptContextEngine>(engine));

  repo_.write("src/a.cc", "done in wave 1");
  EXPECT_EQ(admit(1), "admitted");
  EXPECT_EQ(engine->calls(), std::vector<std::string>{"refresh later team"});

  with_run([](TeamRunState& run) { run.checkpointed_wave.reset(); });
  EXPECT_EQ(admit(1), "admitted");
  EXPECT_EQ(engine->calls(), std::vector<std::string>{"refresh later team"});
}

TEST_F(TeamWaveCheckpointTest, RefusesWhatTheTasksDoNotExplain) {
  struct Case {
    std::string file;
    std::string refusal;
  };
  // An untracked name that looks like a rename is one path, outside every scope.
  for (const Case& c : {Case{"a -> src/b.txt", "Wave 2 found dirty paths outside completed earlier task scopes: a -> src/b.txt"},
                        Case{"docs/x.md", "Wave 2 found dirty paths outside completed earlier task scopes: docs/x.md"}}) {
    repo_.write(c.file, "x");
    EXPECT_EQ(admit(1), c.refusal);
    std::filesystem::remove(repo_.path() / c.file);
  }
  with_run([](TeamRunState& run) { find_team_member(run.coordinator, "w2")->status = TeamMemberStatus::kWorking; });
  EXPECT_EQ(admit(1), "Bo is still working; Team checkpoints require every member idle");
  with_run([](TeamRunState& run) { find_team_member(run.coordinator, "w2")->status = TeamMemberStatus::kIdle; });
  // Nothing to admit in a wave without waiting work, even with a stale checkpoint.
  set_checkpoint(std::string(40, '0'));
  EXPECT_EQ(admit(0), "admitted");
  EXPECT_EQ(admit(1), "Team checkpoint is stale: expected HEAD " + std::string(40, '0') + ", found " + head());
  set_checkpoint(std::nullopt);
  EXPECT_EQ(admit(1), "Team run has no durable checkpoint SHA; wave admission is unsafe");
  EXPECT_EQ(repo_.git_output("log --format=%s"), "change\n");
}

// An admission that committed and then lost its settings write left HEAD
// one checkpoint commit ahead: the next admission of that wave adopts it.
// Another commit on top of the checkpoint stays stale.
TEST_F(TeamWaveCheckpointTest, AdoptsItsOwnCheckpointCommit) {
  const std::string checkpoint = head();
  repo_.write("src/a.cc", "work");
  repo_.git("add -A");
  repo_.git("commit -q -m 'Quillarbor Team checkpoint \u00b7 wave 2'");
  EXPECT_EQ(admit(1), "admitted");
  EXPECT_EQ(stored_checkpoint(), head());

  repo_.commit_file("src/b.cc", "manual", "Quillarbor Team checkpoint \u00b7 wave 3");
  set_checkpoint(checkpoint);
  with_run([](TeamRunState& run) { run.checkpointed_wave.reset(); });
  EXPECT_TRUE(admit(1).starts_with("Team checkpoint is stale: expected HEAD " + checkpoint));
}

}  // namespace
}  // namespace qz::team
