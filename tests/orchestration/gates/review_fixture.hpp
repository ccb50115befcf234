#pragma once
// A run whose project is a real repository: a base commit on main, the
// writer's attempt checked out on its own branch in a linked worktree, and a
// frozen plan holding one review gate routed to Claude.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "orchestration/gates/review_gate_input.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration::testing {

inline constexpr std::string_view kReviewPlan =
    R"({"nodes":[{"id":"build","kind":"agent_task"},{"id":"review","kind":"review_gate","title":"Check the build",)"
    R"("acceptanceCriteria":["builds",3,"tests pass"],)"
    R"("executor":{"agentId":"claude_code","modelId":"sonnet","effort":"high"},"timeoutMs":300000}]})";

class ReviewRunTest : public StoreDatabase {
 protected:
  ReviewRunTest() {
    repo_.commit_file("a.txt", "a\n");
    writer_path_ = std::filesystem::canonical(writer_dir_.path()) / "writer";
    repo_.git("worktree add -q -b writer " + ::qz::testing::shell_quote(writer_path_.string()));
    project_ = std::filesystem::canonical(repo_.path()).string();
    seed_run("r1", "running", kReviewPlan);
    sql("UPDATE orchestration_runs SET project_path = '" + project_ + "', objective = 'ship it', specification = "
        "'the spec' WHERE id = 'r1'");
    seed_attempt("r1", "build", 1, "succeeded", ", worktree_path, branch",
                 ", '" + writer_path_.string() + "', 'writer'");
  }

  // The commit `ref` names, in the run repository.
  std::string sha(const std::string& ref) const {
    std::string out = repo_.git_output("rev-parse " + ref);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void in_writer(const std::string& args) const {
    ASSERT_EQ(std::system(("cd " + ::qz::testing::shell_quote(writer_path_.string()) + " && git " + args +
                           " >/dev/null 2>&1")
                              .c_str()),
              0)
        << args;
  }
  // The writer commits one file; the request then names its tip and main.
  void writer_commits(const std::string& file, const std::string& content) const {
    std::ofstream(writer_path_ / file, std::ios::binary) << content;
    in_writer("add -A");
    in_writer("-c user.email=t@example.invalid -c user.name=T commit -q -m work");
  }
  OrchestrationReviewGateInput request() const {
    return {.run_id = "r1",
            .step_id = "build",
            .attempt = 1,
            .gate_id = "review",
            .source_sha = sha("writer"),
            .target_sha = sha("main"),
            .target_branch = "main",
            .timeout_ms = 300000};
  }

  ::qz::testing::GitRepo repo_;
  ::qz::testing::ScopedTempDir writer_dir_;
  std::filesystem::path writer_path_;
  std::string project_;
};

}  // namespace qz::orchestration::testing
