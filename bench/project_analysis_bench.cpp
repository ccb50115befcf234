// The analysis of a project and its CLAUDE.md on a synthetic project: a
// package.json of 200 dependencies, a Cargo workspace and three top-level
// folders of 500 entries each (one of them holding a crowded subfolder that
// collapses). Also one template scaffold from a local bare repository.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "scaffold/claude_md_renderer.hpp"
#include "scaffold/project_analysis.hpp"
#include "scaffold/template_scaffold.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace {

using qz::testing::write_text_file;

void write_synthetic_project(const std::filesystem::path& root) {
  std::string dependencies;
  for (int i = 0; i < 200; ++i) {
    // The comma goes before every entry but the first: i = 0 gives "pkg-0":"^1.0.0" and i = 199
    // gives ,"pkg-199":"^1.199.0".
    dependencies += (i == 0 ? "" : ",") + ("\"pkg-" + std::to_string(i) + "\":\"^1." + std::to_string(i) + ".0\"");
  }
  // next and react come first and end in a comma, so the generated list can follow directly; the
  // object then holds 202 dependencies.
  write_text_file(root / "package.json",
                  R"({"name":"synthetic","scripts":{"dev":"next dev","build":"next build","test":"vitest"},)"
                  R"("dependencies":{"next":"^14.2.3","react":"^18.2.0",)" +
                      dependencies + R"(},"devDependencies":{"tailwindcss":"^3.4.1"}})");
  // Left empty, so only the presence of the file can tell the analysis anything.
  write_text_file(root / "pnpm-lock.yaml", "");
  write_text_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n\n[package]\nedition = \"2021\"\n");
  write_text_file(root / ".env.example", "DATABASE_URL=x\nNEXT_PUBLIC_SITE_URL=y\nPORT=3000\n");
  // 500 empty files in each of the three folders, 1,500 in all; their names count, not their
  // contents.
  for (const char* folder : {"app", "src", "public"}) {
    for (int i = 0; i < 500; ++i) write_text_file(root / folder / ("entry-" + std::to_string(i) + ".ts"), "");
  }
  // The crowded subfolder: 20 files inside src/components, which adds just one more entry to src
  // itself.
  for (int i = 0; i < 20; ++i) write_text_file(root / "src" / "components" / ("c" + std::to_string(i) + ".tsx"), "");
}

// The project is written once before the loop, so the figure covers reading and rendering but not
// the creation of the files.
void BM_AnalyzeAndRender(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path() / "synthetic";
  write_synthetic_project(root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto analysis = qz::scaffold::analyze_project(root);
    const std::string text = qz::scaffold::render_claude_md(analysis);
    // Keeps the size of the last rendering for the counter below, where a change in the output
    // shows up beside a change in time.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["claude_md_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AnalyzeAndRender)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One whole run per iteration: clone, clean, both commits, the checks and
// the CLAUDE.md (no confirmer: the install is skipped with a warning).
void BM_ScaffoldFromTemplate(benchmark::State& state) {
  // Four separate folders: the template's working tree, the bare repository cloned from it, the
  // app's resources, and the git configuration.
  qz::testing::ScopedTempDir source;
  qz::testing::ScopedTempDir remotes;
  qz::testing::ScopedTempDir resources;
  qz::testing::ScopedTempDir home;
  write_text_file(source.path() / "package.json", "{}\n");
  write_text_file(source.path() / "README.md", "hello\n");
  // Commits need an identity. Pointing git's global configuration at this file supplies one on any
  // machine and keeps the user's own global settings, such as commit signing, out of the run.
  write_text_file(home.path() / "gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.invalid\n");
  ::setenv("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").c_str(), 1);
  // The branch is named explicitly because the template entry below asks for main, whatever git's
  // default is. The steps are joined with &&, so the first one to fail gives the nonzero status
  // tested next.
  const std::string publish = "cd '" + source.path().string() + "' && git init -q -b main && git add -A && " +
                              "git commit -q -m template && git clone -q --bare . '" +
                              (remotes.path() / "tpl.git").string() + "'";
  if (std::system(publish.c_str()) != 0) {
    state.SkipWithError("could not publish the template repository");
    return;
  }
  write_text_file(resources.path() / "templates.json",
                  R"({"version":1,"updated_at":"today","templates":[{"id":"tpl","name":"T","description":"d",)"
                  R"("category":"frontend","tags":[],"repo_url":"file://)" +
                      (remotes.path() / "tpl.git").string() +
                      R"(","branch":"main","license":"MIT","install_command":"npm install",)"
                      R"("dev_command":"npm run dev","icon":"zap","verified":true,"last_verified":"2026-01-01",)"
                      R"("scaffold_type":"git-clone"}]})");
  // Named after the template id, with a placeholder for the project's name.
  write_text_file(resources.path() / "claude-md" / "tpl.md", "# {{PROJECT_NAME}}\n");
  ::setenv("QUILLARBOR_RESOURCE_DIR", resources.path().c_str(), 1);
  qz::shell::ApplicationHandle app;
  qz::testing::ScopedTempDir parent;
  int run = 0;
  for (auto _ : state) {
    // Each iteration asks for a new name, p0, p1 and so on, because all the projects go into the
    // same parent folder and the earlier ones are still there.
    qz::scaffold::TemplateScaffoldRequest request{
        .template_id = "tpl", .project_path = parent.path().string(), .project_name = "p" + std::to_string(run++)};
    // A fresh context per iteration: once run() has returned for lack of work, a context would
    // need a restart before it could run again.
    boost::asio::io_context io;
    bool ok = false;
    // The coroutine uses request, ok and app by reference. That holds because run() below does not
    // return until the coroutine has ended, while they are all still in scope.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto result = co_await qz::scaffold::scaffold_from_template(app, nullptr, request, {});
          // Set only on success, so an error result leaves ok false, and so does an exception,
          // which the detached token drops.
          ok = result.has_value();
        },
        boost::asio::detached);
    io.run();
    if (!ok) state.SkipWithError("scaffold failed");
  }
}
// A fixed count, as each iteration leaves a whole project on disk until the parent folder is
// removed.
BENCHMARK(BM_ScaffoldFromTemplate)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
