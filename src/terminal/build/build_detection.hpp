#pragma once
// Proposals for a project's commands, read from its files alone: the run and
// build commands with their reasons and stack labels, and the quality gates
// of a loop run. Only fixed names directly in the project folder are looked
// at (plus src-tauri/tauri.conf.json, src-tauri/Cargo.toml and src/main.py);
// whatever is missing, unreadable, not UTF-8 or not parseable counts as
// absent. Nothing is started or written; never fails. Blocking (file reads).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::terminal {

struct DetectedCommand {
  std::string command;
  std::vector<std::string> reasons;
};

struct RunBuildDetection {
  std::vector<std::string> stack;
  std::optional<DetectedCommand> run;
  std::optional<DetectedCommand> build;
};

// The first detector that claims the project decides run and build: Node
// (package.json), Cargo, Go, Python, Flutter, .NET, JVM (Gradle before
// Maven; the wrapper ./gradlew), Make.
[[nodiscard]] RunBuildDetection detect_run_build_commands(const std::string& project_path);

struct QualityGate {
  std::string id;
  std::string label;
  std::string command;
  bool required = true;
  std::uint64_t timeout_ms = 0;
  std::string reason;
};

// The package.json script gates (type check, lint, unit and integration
// tests, build), then cargo test and the advisory clippy, go test, pytest
// and dotnet test; no two with the same command.
[[nodiscard]] std::vector<QualityGate> detect_loop_quality_gates(const std::string& project_path);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::DetectedCommand> {
  using R = terminal::DetectedCommand;
  static constexpr std::string_view name = "DetectedCommand";
  static constexpr auto fields = std::make_tuple(field("command", &R::command), field("reasons", &R::reasons));
};

template <>
struct qz::json::RecordTraits<qz::terminal::RunBuildDetection> {
  using R = terminal::RunBuildDetection;
  static constexpr std::string_view name = "RunBuildDetection";
  static constexpr auto fields =
      std::make_tuple(field("stack", &R::stack), field("run", &R::run), field("build", &R::build));
};

template <>
struct qz::json::RecordTraits<qz::terminal::QualityGate> {
  using R = terminal::QualityGate;
  static constexpr std::string_view name = "QualityGate";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("label", &R::label), field("command", &R::command),
                      field("required", &R::required), field("timeoutMs", &R::timeout_ms), field("reason", &R::reason));
};
