// Slash-command discovery over a project with 300 command files and 50
// skills (the list the chat input asks for on every slash typed), and the
// cost of one contained one-shot run of /bin/true.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <future>

#include "agents/process/oneshot_runner.hpp"
#include "composer/command_discovery.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"

namespace {

namespace stdfs = std::filesystem;

// Times command discovery against a generated tree and one contained process run against a scratch
// folder; the two benchmarks share no state. The tree puts its commands under the project folder
// and its skills under a separate home folder, so one discovery call has to read both roots and
// merge them. Both set up their files before the timed loop, and a wrong count or a failed run
// marks the benchmark as skipped with an error instead of reporting a time.
class DiscoveryTree {
 public:
  DiscoveryTree() {
    std::string pattern = (stdfs::temp_directory_path() / "qz-slash-bench-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, hence the writable string; its
    // final contents become the root.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    const auto commands = root_ / "project" / ".claude" / "commands";
    stdfs::create_directories(commands);
    for (int i = 0; i < 300; ++i) {
      // The stream is a temporary, so each file is flushed and closed at the end of its statement,
      // before discovery can read it.
      std::ofstream(commands / ("command-" + std::to_string(i) + ".md"))
          << "---\ndescription: Command " << i << "\nargument-hint: [target]\n---\nDo the thing $ARGUMENTS\n";
    }
    for (int i = 0; i < 50; ++i) {
      const auto skill = root_ / "home" / ".claude" / "skills" / ("skill-" + std::to_string(i));
      stdfs::create_directories(skill);
      std::ofstream(skill / "SKILL.md") << "---\nname: skill-" << i << "\ndescription: Skill " << i
                                        << "\nmodel: opus\n---\nUse the skill.\n";
    }
  }
  ~DiscoveryTree() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    stdfs::remove_all(root_, ignored);
  }
  // The object owns its folder: a copy's destructor would delete the tree while the other object
  // still used it.
  DiscoveryTree(const DiscoveryTree&) = delete;
  DiscoveryTree& operator=(const DiscoveryTree&) = delete;

  [[nodiscard]] stdfs::path project() const { return root_ / "project"; }
  [[nodiscard]] stdfs::path home() const { return root_ / "home"; }

 private:
  stdfs::path root_;
};

// The command's whole body: scan, merge, sort, encode the answer.
void BM_DiscoverCommands(benchmark::State& state) {
  const DiscoveryTree tree;
  for (auto _ : state) {
    auto list = qz::composer::discover_slash_commands(tree.project(), tree.home(), std::nullopt);
    // If each file yields one entry, the tree gives 300 + 50 = 350, and the other 45 come from
    // outside it. Changing either part means changing 395.
    if (list.size() != 395) state.SkipWithError("unexpected entry count");
    benchmark::DoNotOptimize(qz::json::encode_text(list));
  }
}
BENCHMARK(BM_DiscoverCommands)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The runner's own cost around the cheapest program: spawn behind the start
// barrier, the ownership record, the session proof, the record's removal.
void BM_OneshotRunOfTrue(benchmark::State& state) {
  char pattern[] = "/tmp/qz-oneshot-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  const std::string root = pattern;
  ::setenv("QUILLARBOR_APP_DATA_DIR", (root + "/data").c_str(), 1);
  // Started after setenv, because changing the environment while another thread reads it is a data
  // race.
  auto runtime = qz::rt::Runtime::start(2);
  for (auto _ : state) {
    qz::agents::OneshotCommandSpec spec{.repository_guard = nullptr,
                                        .program = "/bin/true",
                                        .args = {},
                                        .working_dir = root,
                                        .timeout = std::chrono::seconds(30)};
    // A promise takes one value only, so each pass needs a new one; the spec is rebuilt too, since
    // it is moved into the run.
    std::promise<qz::Result<qz::agents::OneshotCommandOutput, std::string>> done;
    auto future = done.get_future();
    boost::asio::co_spawn(runtime->executor(), qz::agents::run_contained_oneshot(std::move(spec)),
                          [&done](std::exception_ptr, qz::Result<qz::agents::OneshotCommandOutput, std::string> r) {
                            done.set_value(std::move(r));
                          });
    // Blocks until the handler has delivered the result, so runs never overlap and the handler's
    // reference to the promise stays valid while it waits.
    auto result = future.get();
    if (!result.has_value()) state.SkipWithError(result.error().c_str());
  }
  // The runtime stops before its working and data folders are removed.
  runtime->shutdown();
  std::error_code ignored;
  stdfs::remove_all(root, ignored);
}
BENCHMARK(BM_OneshotRunOfTrue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
