/*
 * Checks two detectors that read a project folder: one proposes a run and a build command with
 * reasons, the other a list of quality gates. Small projects from a table are written to disk, a
 * new folder for each row, and the answer is compared as text: JSON for the commands, a compact
 * list of id and command for the gates. Because the text is compared whole, the rows also fix the
 * order of entries and which marker file wins when several are present.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/json/json.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "terminal/build/build_detection.hpp"

namespace qz::terminal {
namespace {

// A project made of the named files (a name ending in "/" is a folder).
struct Fixture {
  std::string name;
  // Relative path to file text. An empty text still creates the file, which is enough for a marker
  // such as yarn.lock.
  std::map<std::string, std::string> files;
  std::string expected;
};

void lay_out(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    if (name.ends_with('/')) {
      std::filesystem::create_directories(root / name);
    } else {
      // Nested names such as src-tauri/tauri.conf.json need their folder before the file can be
      // written. For a top-level name the parent is the root itself, and create_directories
      // accepts a folder that already exists.
      std::filesystem::create_directories((root / name).parent_path());
      qz::testing::write_text_file(root / name, text);
    }
  }
}

// The answer when nothing is recognised: the three members stay present, as an empty array and two
// nulls.
const std::string kEmpty = R"j({"stack":[],"run":null,"build":null})j";
// Only the tail of an answer: it starts at the value of `run` and carries the closing brace of the
// outer object, so a row has to put the text up to and including the `run` key in front of it.
const std::string kCargo =
    R"j({"command":"cargo run","reasons":["Cargo.toml found → Rust crate"]},"build":{"command":"cargo build --release",)j"
    R"j("reasons":["Cargo.toml found → Rust crate","release profile produces the optimized binary"]}})j";

TEST(RunBuildDetectionTest, FixtureRows) {
  // Several rows rest on one odd value. A `dev` of 7 is not a string, so `start` supplies the
  // command. A package.json of `{}` adds npm to the stack yet leaves the commands to Cargo.toml,
  // while a lone `build` script keeps Cargo out altogether and leaves `run` null. In the Makefile
  // row the indented `run:` is not what matches: the last row shows that a tab before the name, or
  // a space before the colon, gives nothing.
  const Fixture rows[] = {
      {"empty folder", {}, kEmpty},
      {"vite with pnpm",
       {{"package.json", R"j({"scripts":{"dev":"vite","build":"vite build"},"devDependencies":{"vite":"5","react":"18"}})j"},
        {"pnpm-lock.yaml", ""}},
       R"j({"stack":["pnpm","Vite","React"],"run":{"command":"pnpm run dev","reasons":["package.json has a `dev` script",)j"
       R"j("pnpm-lock.yaml found → pnpm is the package manager"]},"build":{"command":"pnpm run build","reasons":)j"
       R"j(["package.json has a `build` script","pnpm-lock.yaml found → pnpm is the package manager"]}})j"},
      {"yarn before bun, non-string dev skipped",
       {{"package.json", R"j({"scripts":{"dev":7,"start":"node ."}})j"}, {"yarn.lock", ""}, {"bun.lockb", ""}},
       R"j({"stack":["yarn"],"run":{"command":"yarn run start","reasons":["package.json has a `start` script",)j"
       R"j("yarn.lock found → yarn is the package manager"]},"build":null})j"},
      {"broken package.json falls through", {{"package.json", "{"}, {"go.mod", "module x"}},
       R"j({"stack":["Go"],"run":{"command":"go run .","reasons":["go.mod found → Go module"]},"build":)j"
       R"j({"command":"go build ./...","reasons":["go.mod found → Go module"]}})j"},
      {"scriptless package.json keeps its labels", {{"package.json", "{}"}, {"Cargo.toml", ""}},
       R"j({"stack":["npm","Rust (Cargo)"],"run":)j" + kCargo},
      {"build script alone claims the project", {{"package.json", R"j({"scripts":{"build":"tsc"}})j"}, {"Cargo.toml", ""}},
       R"j({"stack":["npm"],"run":null,"build":{"command":"npm run build","reasons":["package.json has a `build` script",)j"
       R"j("no lockfile found → defaulting to npm"]}})j"},
      {"tauri wins over scripts",
       {{"package.json", R"j({"scripts":{"dev":"x","build":"y"}})j"}, {"src-tauri/tauri.conf.json", "{}"}},
       R"j({"stack":["npm"],"run":{"command":"npm tauri dev","reasons":["src-tauri/tauri.conf.json found → Tauri )j"
       R"j(desktop app; `tauri dev`/`tauri build` compile the Rust shell and run the frontend together","no lockfile )j"
       R"j(found → defaulting to npm"]},"build":{"command":"npm tauri build","reasons":["src-tauri/tauri.conf.json )j"
       R"j(found → Tauri desktop app; `tauri dev`/`tauri build` compile the Rust shell and run the frontend together",)j"
       R"j("no lockfile found → defaulting to npm"]}})j"},
      {"requirements alone, then make", {{"requirements.txt", ""}, {"Makefile", "all:\n\trun: x\nrunner:\nrun: all\r\n"}},
       R"j({"stack":["Python","Make"],"run":{"command":"make run","reasons":["Makefile has a `run:` target"]},)j"
       R"j("build":null})j"},
      {"django wins over main.py", {{"manage.py", ""}, {"main.py", ""}},
       R"j({"stack":["Python","Django"],"run":{"command":"python manage.py runserver","reasons":)j"
       R"j(["manage.py found → Django project"]},"build":null})j"},
      {"python entry under src with pyproject", {{"pyproject.toml", ""}, {"src/main.py", ""}},
       R"j({"stack":["Python"],"run":{"command":"python src/main.py","reasons":["src/main.py found → Python entry )j"
       R"j(point"]},"build":{"command":"python -m build","reasons":["pyproject.toml found → PEP 517 build backend"]}})j"},
      {"gradle before maven", {{"pom.xml", ""}, {"build.gradle", ""}},
       R"j({"stack":["JVM (Gradle)"],"run":{"command":"./gradlew run","reasons":["Gradle build files found → JVM )j"
       R"j(project"]},"build":{"command":"./gradlew build","reasons":["Gradle build files found → JVM project"]}})j"},
      {"maven", {{"pom.xml", ""}},
       R"j({"stack":["JVM (Maven)"],"run":{"command":"mvn exec:java","reasons":["pom.xml found → Maven project"]},)j"
       R"j("build":{"command":"mvn package","reasons":["pom.xml found → Maven project"]}})j"},
      {"upper-case project file", {{"App.CSPROJ", ""}},
       R"j({"stack":[".NET"],"run":{"command":"dotnet run","reasons":[".sln/.csproj found → .NET project"]},)j"
       R"j("build":{"command":"dotnet build","reasons":[".sln/.csproj found → .NET project"]}})j"},
      {"nested project file and capital Flutter", {{"sub/App.csproj", ""}, {"pubspec.yaml", "Flutter: yes"}}, kEmpty},
      {"flutter", {{"pubspec.yaml", "dependencies:\n  flutter:\n"}},
       R"j({"stack":["Flutter"],"run":{"command":"flutter run","reasons":["pubspec.yaml with a flutter dependency → )j"
       R"j(Flutter app"]},"build":{"command":"flutter build","reasons":["pubspec.yaml with a flutter dependency → )j"
       R"j(Flutter app"]}})j"},
      {"indented or spaced make targets", {{"Makefile", "\trun:\nrun :\n"}}, kEmpty},
  };
  for (const auto& row : rows) {
    qz::testing::ScopedTempDir project;
    lay_out(project.path(), row.files);
    // Comparing encoded text makes the order of members count too. EXPECT instead of ASSERT lets
    // the remaining rows run after a mismatch.
    EXPECT_EQ(json::encode_text(detect_run_build_commands(project.path().string())), row.expected) << row.name;
  }
  // A folder that does not exist gives the same answer as an empty one, not an error.
  EXPECT_EQ(json::encode_text(detect_run_build_commands("/no/such/project")), kEmpty);
}

// Joins the gates in the order returned, with a space before each one but the first, so no gates
// give an empty string. Commands contain spaces themselves, so the text is fit for comparing, not
// for splitting.
std::string gate_ids(const std::vector<QualityGate>& gates) {
  std::string ids;
  for (const auto& gate : gates) ids += (ids.empty() ? "" : " ") + gate.id + "=" + gate.command;
  return ids;
}

TEST(QualityGateDetectionTest, FixtureRows) {
  // Here the presence of a script name is enough: a `test:unit` of null and a `tsc` of 1 still
  // give gates, unlike the non-string `dev` in the run table. `test:unit` is taken before `test`,
  // bun.lockb before package-lock.json, and a root Cargo.toml before the one in src-tauri. With
  // `scripts` as an array the npm gates drop out, but go.mod still counts.
  const Fixture rows[] = {
      {"empty", {}, ""},
      {"unit script preferred, tsc, no lint",
       {{"package.json", R"j({"scripts":{"test":"x","test:unit":null,"tsc":1}})j"}},
       "typecheck=npm run tsc test=npm run test:unit"},
      {"bun lockfile", {{"package.json", R"j({"scripts":{"lint":"x"}})j"}, {"bun.lockb", ""}, {"package-lock.json", ""}},
       "lint=bun run lint"},
      {"scripts array still gives the others", {{"package.json", R"j({"scripts":["build"]})j"}, {"go.mod", ""}},
       "go-test=go test ./..."},
      {"root crate over src-tauri", {{"Cargo.toml", ""}, {"src-tauri/Cargo.toml", ""}},
       "cargo-test=cargo test cargo-clippy=cargo clippy --all-targets -- -D warnings"},
      {"build script and tauri crate",
       {{"package.json", R"j({"scripts":{"build":"vite build"}})j"}, {"src-tauri/Cargo.toml", ""}},
       "build=npm run build cargo-test=cargo test --manifest-path src-tauri/Cargo.toml cargo-clippy=cargo clippy "
       "--manifest-path src-tauri/Cargo.toml --all-targets -- -D warnings"},
      {"pytest in pyproject, any case", {{"pyproject.toml", "[tool.PyTest]"}}, "pytest=python -m pytest"},
      {"pytest only in requirements", {{"requirements.txt", "pytest"}}, ""},
      {"solution at the top", {{"Solution.SLN", ""}, {"sub/x.csproj", ""}}, "dotnet-test=dotnet test"},
  };
  for (const auto& row : rows) {
    qz::testing::ScopedTempDir project;
    lay_out(project.path(), row.files);
    EXPECT_EQ(gate_ids(detect_loop_quality_gates(project.path().string())), row.expected) << row.name;
  }
  qz::testing::ScopedTempDir project;
  // The rows above see only id and command, so one project is compared in full. It has no lockfile
  // and takes the npm fallback. The timeout of 1800000 ms is 30 minutes, and clippy is the one
  // gate here that is not required.
  lay_out(project.path(), {{"package.json", R"j({"scripts":{"test:unit":"x"}})j"}, {"Cargo.toml", ""}});
  EXPECT_EQ(json::encode_text(detect_loop_quality_gates(project.path().string())),
            R"j([{"id":"test","label":"Unit tests","command":"npm run test:unit","required":true,"timeoutMs":1800000,)j"
            R"j("reason":"package.json defines `test:unit`; package-lock.json or npm fallback selected npm"},)j"
            R"j({"id":"cargo-test","label":"Rust tests","command":"cargo test","required":true,"timeoutMs":1800000,)j"
            R"j("reason":"Cargo.toml found"},{"id":"cargo-clippy","label":"Rust clippy","command":"cargo clippy )j"
            R"j(--all-targets -- -D warnings","required":false,"timeoutMs":1800000,"reason":"Cargo.toml found; clippy )j"
            R"j(is advisory by default"}])j");
}

}  // namespace
}  // namespace qz::terminal
