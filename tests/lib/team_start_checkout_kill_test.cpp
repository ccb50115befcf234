// A Team start killed while `git worktree add` is still checking out a
// repository of 4,000 files. Git runs that checkout as a child of its own,
// which may outlive the core and go on writing in the new Team worktree
// while the next core starts. The start that cannot prove the worktree free
// keeps the start's record, and a later start removes the worktree and its
// branch once nothing writes there any more.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/team_start_kill_fixture.hpp"
#include "platform/process/directory_users.hpp"
#include "support/text_file.hpp"

namespace qz::lib::team_start_checkout_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 4000;
constexpr int kFilesPerFolder = 100;

// A process of the test's own that works in a folder until it is ended,
// as a writer that has not finished yet would.
class FolderUser {
 public:
  explicit FolderUser(const fs::path& folder) {
    const std::string path = folder.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(path.c_str()) == 0) ::pause();
      ::_exit(1);
    }
  }
  FolderUser(const FolderUser&) = delete;
  FolderUser& operator=(const FolderUser&) = delete;
  ~FolderUser() { end(); }
  [[nodiscard]] pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class TeamStartCheckoutKillTest : public lib::testing::TeamStartKillFixture,
                                  public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    const std::string filler(2048, 'x');
    for (int folder = 0; folder < kFiles / kFilesPerFolder; ++folder) {
      fs::create_directories(repo_ / "src" / fmt::format("m{:02}", folder));
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const int n = folder * kFilesPerFolder + file;
        lib::testing::write_text_file(repo_ / "src" / fmt::format("m{:02}", folder) / fmt::format("f{:04}.txt", n),
                                      fmt::format("{}\n{}\n", n, filler));
      }
    }
    commit_repository();
  }

  // The Team worktree once its checkout has reached src/.
  std::optional<fs::path> team_checkout_with_sources() const {
    std::error_code ec;
    const fs::path root = sandbox_.root() / "home/.quillarbor/worktrees";
    for (fs::directory_iterator project(root, ec), end; !ec && project != end; project.increment(ec)) {
      std::error_code inner;
      for (fs::directory_iterator checkout(project->path(), inner); !inner && checkout != end;
           checkout.increment(inner)) {
        if (fs::is_directory(checkout->path() / "src", inner)) return checkout->path();
      }
    }
    return std::nullopt;
  }

  // Waits until no process but `kept` works in `folder`: git's checkout
  // child, when it outlived the core, ends once it has written everything.
  static void wait_for_writers_to_end(const fs::path& folder, pid_t kept) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      auto users = process::find_directory_users(folder);
      ASSERT_TRUE(users.has_value()) << users.error().display();
      std::erase_if(*users, [kept](const process::DirectoryUser& user) { return user.pid == kept; });
      if (users->empty()) return;
      ASSERT_LT(Clock::now(), deadline) << "process " << users->front().pid << " still uses " << folder;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::vector<fs::path> start_records() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(sandbox_.data_dir() / "team-starts", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".json") found.push_back(it->path());
    }
    return found;
  }

  // One start on the data folder with the interface's recovery signalled,
  // so that the worktree collection runs; whether git had no Team worktree
  // or branch left within `patience` of the signal.
  bool start_and_collect(const std::string& lead, std::chrono::seconds patience = std::chrono::seconds(20)) {
    AppProcess core(sandbox_, {});
    auto bridge = core.wait_for_bridge();
    if (!bridge) return false;
    EXPECT_EQ(lead_workspace(lead), "shared none none");
    EXPECT_EQ(call(*bridge, "frontend_ready", R"({"startupSessionRecoveryComplete":true})").status, 200);
    const auto deadline = Clock::now() + patience;
    while (team_leftovers() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (team_leftovers()) std::cerr << "core said:\n" << core.stderr_text();
    return !team_leftovers();
  }
};

// true: a writer still works in the Team worktree through the first start.
TEST_P(TeamStartCheckoutKillTest, TheTeamWorktreeGoesOnceNothingWritesInIt) {
  const bool writer_outlives_first_start = GetParam();
  std::string lead;
  std::optional<fs::path> team_worktree;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    // The start never answers: the core is killed under it.
    std::thread start([&] { (void)call(*bridge, "team_start", team_start_body(lead)); });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!(team_worktree = team_checkout_with_sources()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    first.send_signal(SIGKILL);
    start.join();
    ASSERT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
  }
  ASSERT_TRUE(team_worktree) << "no Team worktree reached src/";
  // The add was cut off: git's lock of an unfinished add is still on it.
  ASSERT_EQ(qz::testing::read_text_file(repo_ / ".git/worktrees" / team_worktree->filename() / "locked"),
            "initializing\n");

  std::optional<FolderUser> writer;
  if (writer_outlives_first_start) writer.emplace(*team_worktree);
  wait_for_writers_to_end(*team_worktree, writer ? writer->pid() : -1);
  int starts = 0;
  if (writer) {
    EXPECT_FALSE(start_and_collect(lead, std::chrono::seconds(3)));
    ++starts;
    // The worktree could not be proven free: the record waits for the next start.
    EXPECT_EQ(start_records().size(), 1u);
    EXPECT_TRUE(fs::exists(*team_worktree));
    writer->end();
  }
  bool clean = false;
  while (!clean && starts < 3) {
    clean = start_and_collect(lead);
    ++starts;
  }
  EXPECT_TRUE(clean) << git("worktree list --porcelain") << git("branch --list 'qz/team-*'");
  EXPECT_FALSE(fs::exists(*team_worktree));
  EXPECT_TRUE(start_records().empty());
  EXPECT_EQ(git("status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(Writer, TeamStartCheckoutKillTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "OutlivesTheFirstStart" : "EndsBeforeTheNextStart");
});

}  // namespace
}  // namespace qz::lib::team_start_checkout_kill_test
