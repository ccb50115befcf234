/*
 * Inspects a project folder in two independent ways. For run and build commands, a fixed list of
 * detectors is tried in order on one shared result, and the first that returns true ends the
 * search. For quality gates, every ecosystem is checked and adds its own gates to a GateList, so a
 * mixed project can get several. Both ways rest on the same small helpers, which turn missing or
 * unreadable input into false or an empty optional, so callers need no error handling of their
 * own.
 */
#include "terminal/build/build_detection.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::terminal {
namespace build_detection_detail {

namespace stdfs = std::filesystem;

// Judges by the error codes of both queries and ignores the file type, so a folder with the wanted
// name counts as well as a file. The first query looks at the entry itself, the second follows a
// link to its target.
bool path_exists(const stdfs::path& path) {
  std::error_code error;
  (void)stdfs::symlink_status(path, error);
  if (error) return false;
  (void)stdfs::status(path, error);
  return !error;
}

std::optional<std::string> read_text(const stdfs::path& path) {
  auto text = fs::read_file(path);
  // Text that is not valid UTF-8 is dropped here, so the JSON parser and the text searches further
  // down work on valid text.
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<json::Value> read_json(const stdfs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The value behind the key does not matter, merely its presence: any version text in
// "dependencies" counts. A member that is missing or not an object gives false.
bool has_key(const json::Value& document, std::string_view object, std::string_view key) {
  const json::Value* member = document.find(object);
  return member != nullptr && member->is_object() && member->find(key) != nullptr;
}

// Whether a top-level entry's name, lower-cased, ends like a .NET project.
bool has_dotnet_project(const stdfs::path& project) {
  std::error_code error;
  stdfs::directory_iterator it(project, error);
  if (error) return false;
  // Looks at the folder's own entries without descending. Lower-casing first lets App.CSPROJ
  // match. An error while advancing ends the loop, and the answer is then false unless a match
  // came earlier.
  for (; !error && it != stdfs::directory_iterator(); it.increment(error)) {
    const std::string name = to_full_unicode_lower(it->path().filename().string());
    if (name.ends_with(".sln") || name.ends_with(".csproj") || name.ends_with(".fsproj")) return true;
  }
  return false;
}

struct PackageManager {
  std::string name;
  std::string reason;
};

PackageManager choose_package_manager(const stdfs::path& project) {
  if (path_exists(project / "pnpm-lock.yaml")) return {"pnpm", "pnpm-lock.yaml found → pnpm is the package manager"};
  if (path_exists(project / "yarn.lock")) return {"yarn", "yarn.lock found → yarn is the package manager"};
  if (path_exists(project / "bun.lockb") || path_exists(project / "bun.lock")) {
    return {"bun", "bun lockfile found → bun is the package manager"};
  }
  if (path_exists(project / "package-lock.json")) {
    return {"npm", "package-lock.json found → npm is the package manager"};
  }
  return {"npm", "no lockfile found → defaulting to npm"};
}

struct Framework {
  std::string_view dependency;
  std::string_view label;
};

// The table order is the order of the labels in the stack. Matches are not exclusive: an npm
// project depending on next and react gets npm, Next.js, React.
constexpr Framework kFrameworks[] = {{"@tauri-apps/cli", "Tauri"}, {"next", "Next.js"},  {"vite", "Vite"},
                                     {"react", "React"},           {"vue", "Vue"},        {"svelte", "Svelte"},
                                     {"electron", "Electron"},     {"@angular/core", "Angular"},
                                     {"express", "Express"}};

bool detect_node(const stdfs::path& project, RunBuildDetection& result) {
  auto manifest = read_json(project / "package.json");
  if (!manifest) return false;
  const PackageManager pm = choose_package_manager(project);
  result.stack.push_back(pm.name);
  for (const auto& framework : kFrameworks) {
    if (has_key(*manifest, "dependencies", framework.dependency) ||
        has_key(*manifest, "devDependencies", framework.dependency)) {
      result.stack.emplace_back(framework.label);
    }
  }
  // Checked before the scripts, because the Tauri commands also start the frontend; a plain `dev`
  // script would otherwise be proposed in their place.
  if (path_exists(project / "src-tauri" / "tauri.conf.json")) {
    const std::string tauri =
        "src-tauri/tauri.conf.json found → Tauri desktop app; `tauri dev`/`tauri build` compile the Rust shell and "
        "run the frontend together";
    result.run = DetectedCommand{pm.name + " tauri dev", {tauri, pm.reason}};
    result.build = DetectedCommand{pm.name + " tauri build", {tauri, pm.reason}};
    return true;
  }
  // Points into the manifest, which therefore has to outlive the lambda below.
  const json::Value* scripts = manifest->find("scripts");
  const auto string_script = [scripts](std::string_view name) {
    if (scripts == nullptr || !scripts->is_object()) return false;
    const json::Value* script = scripts->find(name);
    return script != nullptr && script->is_string();
  };
  // The list is in order of preference, and the first script present wins: a manifest with both
  // `start` and `dev` yields `dev`, whatever their order in the file.
  for (const std::string_view name : {"dev", "start", "serve", "preview"}) {
    if (!string_script(name)) continue;
    result.run = DetectedCommand{pm.name + " run " + std::string(name),
                                 {"package.json has a `" + std::string(name) + "` script", pm.reason}};
    break;
  }
  if (string_script("build")) {
    result.build = DetectedCommand{pm.name + " run build", {"package.json has a `build` script", pm.reason}};
  }
  return result.run || result.build;
}

// The detectors that claim a project by one file and propose fixed commands.
bool claim_with(RunBuildDetection& result, std::string_view label, std::string run, std::vector<std::string> run_why,
                std::string build, std::vector<std::string> build_why) {
  result.stack.emplace_back(label);
  result.run = DetectedCommand{std::move(run), std::move(run_why)};
  result.build = DetectedCommand{std::move(build), std::move(build_why)};
  return true;
}

bool detect_cargo(const stdfs::path& project, RunBuildDetection& result) {
  if (!path_exists(project / "Cargo.toml")) return false;
  const std::string why = "Cargo.toml found → Rust crate";
  return claim_with(result, "Rust (Cargo)", "cargo run", {why}, "cargo build --release",
                    {why, "release profile produces the optimized binary"});
}

bool detect_go(const stdfs::path& project, RunBuildDetection& result) {
  if (!path_exists(project / "go.mod")) return false;
  const std::string why = "go.mod found → Go module";
  return claim_with(result, "Go", "go run .", {why}, "go build ./...", {why});
}

// Any of three marker files makes it Python, but claiming also needs a command. With
// requirements.txt alone and no known entry script it returns false, and the next detectors get
// their turn with the Python label already in the stack.
bool detect_python(const stdfs::path& project, RunBuildDetection& result) {
  const bool pyproject = path_exists(project / "pyproject.toml");
  const bool requirements = path_exists(project / "requirements.txt");
  const bool manage = path_exists(project / "manage.py");
  if (!pyproject && !requirements && !manage) return false;
  result.stack.emplace_back("Python");
  // manage.py takes precedence over the entry scripts, so a Django project that also has a main.py
  // is still started through manage.py.
  if (manage) {
    result.stack.emplace_back("Django");
    result.run = DetectedCommand{"python manage.py runserver", {"manage.py found → Django project"}};
  } else {
    for (const std::string_view entry : {"main.py", "app.py", "src/main.py"}) {
      if (!path_exists(project / entry)) continue;
      result.run = DetectedCommand{"python " + std::string(entry), {std::string(entry) + " found → Python entry point"}};
      break;
    }
  }
  if (pyproject) result.build = DetectedCommand{"python -m build", {"pyproject.toml found → PEP 517 build backend"}};
  return result.run || result.build;
}

bool detect_flutter(const stdfs::path& project, RunBuildDetection& result) {
  auto spec = read_text(project / "pubspec.yaml");
  // A plain text search over the whole file, not a YAML lookup. A pubspec.yaml that does not
  // mention flutter is left to the later detectors.
  if (!spec || spec->find("flutter") == std::string::npos) return false;
  const std::string why = "pubspec.yaml with a flutter dependency → Flutter app";
  return claim_with(result, "Flutter", "flutter run", {why}, "flutter build", {why});
}

bool detect_dotnet(const stdfs::path& project, RunBuildDetection& result) {
  if (!has_dotnet_project(project)) return false;
  const std::string why = ".sln/.csproj found → .NET project";
  return claim_with(result, ".NET", "dotnet run", {why}, "dotnet build", {why});
}

bool detect_jvm(const stdfs::path& project, RunBuildDetection& result) {
  if (path_exists(project / "gradlew") || path_exists(project / "build.gradle") || path_exists(project / "build.gradle.kts")) {
    const std::string why = "Gradle build files found → JVM project";
    return claim_with(result, "JVM (Gradle)", "./gradlew run", {why}, "./gradlew build", {why});
  }
  if (path_exists(project / "pom.xml")) {
    const std::string why = "pom.xml found → Maven project";
    return claim_with(result, "JVM (Maven)", "mvn exec:java", {why}, "mvn package", {why});
  }
  return false;
}

// Reads the Makefile as text and looks for two targets. One of them is enough to claim the
// project; the command for the other then stays empty.
bool detect_make(const stdfs::path& project, RunBuildDetection& result) {
  auto makefile = read_text(project / "Makefile");
  if (!makefile) return false;
  std::vector<std::string_view> lines;
  std::string_view rest = *makefile;
  // The views point into the makefile string, so no line is copied. The last piece is stored even
  // without a newline: "run:\n" gives "run:" and an empty line.
  for (;;) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto has_target = [&lines](std::string_view target) {
    // The match is a prefix at the very start of a line: `run: deps` counts, while an indented
    // `run:` or `run-all:` does not.
    return std::any_of(lines.begin(), lines.end(), [target](std::string_view line) { return line.starts_with(target); });
  };
  if (has_target("run:")) result.run = DetectedCommand{"make run", {"Makefile has a `run:` target"}};
  if (has_target("build:")) result.build = DetectedCommand{"make build", {"Makefile has a `build:` target"}};
  if (!result.run && !result.build) return false;
  result.stack.emplace_back("Make");
  return true;
}

bool is_directory(const std::string& path) {
  std::error_code error;
  return stdfs::is_directory(path, error);
}

// Quality gates.

class GateList {
 public:
  void push(QualityGate gate) {
    // The command is copied into the set before the gate is moved into the list.
    if (!commands_.insert(gate.command).second) return;
    gates_.push_back(std::move(gate));
  }
  // Moves the gates out, so it is meant as the last call on the list.
  std::vector<QualityGate> take() { return std::move(gates_); }

 private:
  std::vector<QualityGate> gates_;
  std::set<std::string> commands_;
};

// Milliseconds: 600,000 is ten minutes and 1,800,000 is thirty.
constexpr std::uint64_t kShortGate = 600'000;
constexpr std::uint64_t kLongGate = 1'800'000;

// One row yields at most one gate; scripts lists the accepted names in order of preference.
struct ScriptGate {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> scripts;
  std::uint64_t timeout_ms;
};

void script_gates(const stdfs::path& project, GateList& gates) {
  auto manifest = read_json(project / "package.json");
  if (!manifest) return;
  const json::Value* scripts = manifest->find("scripts");
  if (scripts == nullptr || !scripts->is_object()) return;
  // npm stands unless another lockfile is found, and the reason text covers both the npm lockfile
  // and the fallback.
  std::string pm = "npm";
  std::string lock = "package-lock.json or npm fallback";
  if (path_exists(project / "pnpm-lock.yaml")) {
    pm = "pnpm", lock = "pnpm-lock.yaml";
  } else if (path_exists(project / "yarn.lock")) {
    pm = "yarn", lock = "yarn.lock";
  } else if (path_exists(project / "bun.lock") || path_exists(project / "bun.lockb")) {
    pm = "bun", lock = "bun lockfile";
  }
  const ScriptGate rows[] = {
      {"typecheck", "Type check", {"typecheck", "type-check", "check:types", "tsc"}, kShortGate},
      {"lint", "Lint", {"lint"}, kShortGate},
      {"test", "Unit tests", {"test:unit", "test"}, kLongGate},
      {"integration", "Integration tests", {"test:integration", "integration:test"}, kLongGate},
      {"build", "Build", {"build"}, kLongGate},
  };
  for (const auto& row : rows) {
    for (const std::string_view script : row.scripts) {
      if (scripts->find(script) == nullptr) continue;
      gates.push(QualityGate{std::string(row.id), std::string(row.label), pm + " run " + std::string(script), true,
                             row.timeout_ms,
                             "package.json defines `" + std::string(script) + "`; " + lock + " selected " + pm});
      // Stops at the first name found. With pnpm and both `test:unit` and `test` defined, the row
      // adds `pnpm run test:unit` alone.
      break;
    }
  }
}

}  // namespace build_detection_detail

RunBuildDetection detect_run_build_commands(const std::string& project_path) {
  using namespace build_detection_detail;
  RunBuildDetection result;
  if (!is_directory(project_path)) return result;
  const stdfs::path project(project_path);
  using Detector = bool (*)(const stdfs::path&, RunBuildDetection&);
  constexpr Detector kDetectors[] = {&detect_node,    &detect_cargo,  &detect_go,  &detect_python,
                                     &detect_flutter, &detect_dotnet, &detect_jvm, &detect_make};
  // A detector that returns false has set neither run nor build, so the next one starts with both
  // empty. If none claims the project, the result may still hold stack labels.
  for (Detector detector : kDetectors) {
    if (detector(project, result)) break;
  }
  return result;
}

std::vector<QualityGate> detect_loop_quality_gates(const std::string& project_path) {
  using namespace build_detection_detail;
  if (!is_directory(project_path)) return {};
  const stdfs::path project(project_path);
  GateList gates;
  script_gates(project, gates);

  std::optional<std::string> manifest;
  std::string extra;
  // The root manifest wins; src-tauri is consulted when there is none, and cargo then needs
  // --manifest-path because it runs from the project folder.
  if (path_exists(project / "Cargo.toml")) {
    manifest = "Cargo.toml";
  } else if (path_exists(project / "src-tauri" / "Cargo.toml")) {
    manifest = "src-tauri/Cargo.toml";
    extra = " --manifest-path src-tauri/Cargo.toml";
  }
  if (manifest) {
    gates.push(QualityGate{"cargo-test", "Rust tests", "cargo test" + extra, true, kLongGate, *manifest + " found"});
    // The manifest option has to stand before the bare `--`, since what follows that goes to the
    // lint driver. `-D warnings` turns each warning into an error, but the gate is not required.
    gates.push(QualityGate{"cargo-clippy", "Rust clippy", "cargo clippy" + extra + " --all-targets -- -D warnings",
                           false, kLongGate, *manifest + " found; clippy is advisory by default"});
  }
  if (path_exists(project / "go.mod")) {
    gates.push(QualityGate{"go-test", "Go tests", "go test ./...", true, kLongGate, "go.mod found"});
  }
  bool pytest = path_exists(project / "pytest.ini") || path_exists(project / "conftest.py");
  // pyproject.toml is read just when no pytest file was found. Any mention of pytest in it counts,
  // in any letter case.
  if (!pytest) {
    auto pyproject = read_text(project / "pyproject.toml");
    pytest = pyproject && to_full_unicode_lower(*pyproject).find("pytest") != std::string::npos;
  }
  if (pytest) {
    gates.push(QualityGate{"pytest", "Python tests", "python -m pytest", true, kLongGate,
                           "pytest configuration or dependency found"});
  }
  if (has_dotnet_project(project)) {
    gates.push(QualityGate{"dotnet-test", ".NET tests", "dotnet test", true, kLongGate, ".sln/.csproj/.fsproj found"});
  }
  return gates.take();
}

}  // namespace qz::terminal
