// Slash-command discovery over a project with 300 command files and 50
// skills (the list the chat input asks for on every slash typed), and the
// cost of one contained one-shot run of /bin/true.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/slash_commands/command_discovery.hpp"
#include "core/json/codec.hpp"

namespace {

namespace stdfs = std::filesystem;

class DiscoveryTree {
 public:
  DiscoveryTree() {
    std::string pattern = (stdfs::temp_directory_path() / "qz-slash-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    const auto commands = root_ / "project" / ".claude" / "commands";
    stdfs::create_directories(commands);
    for (int i = 0; i < 300; ++i) {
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
    stdfs::remove_all(root_, ignored);
  }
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
    auto list = qz::commands::discover_slash_commands(tree.project(), tree.home(), std::nullopt);
    if (list.size() != 395) state.SkipWithError("unexpected entry count");
    benchmark::DoNotOptimize(qz::json::encode_text(list));
  }
}
BENCHMARK(BM_DiscoverCommands)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
