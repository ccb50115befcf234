#pragma once
// The commands a project file declares, read from its text and never run:
// the packages of a Cargo manifest, the targets of a Makefile, the scripts
// of package.json, the run steps of a CI workflow and the backticked
// commands of an agent policy file. Each list is in the order found; a line
// number is 1-based. Lines split at "\n" with a "\r" before it removed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

struct DeclaredCommand {
  std::string name;
  std::string command;
  std::optional<std::uint32_t> line;
  std::string_view kind;  // "cargo package", "make target", "package.json script", "CI step", "policy command"
  bool inferred = false;  // implied by a package section rather than written out

  friend bool operator==(const DeclaredCommand&, const DeclaredCommand&) = default;
};

[[nodiscard]] std::vector<DeclaredCommand> read_cargo_commands(std::string_view text);
[[nodiscard]] std::vector<DeclaredCommand> read_make_targets(std::string_view text);
[[nodiscard]] std::vector<DeclaredCommand> read_package_scripts(std::string_view text);
[[nodiscard]] std::vector<DeclaredCommand> read_ci_run_steps(std::string_view text);
[[nodiscard]] std::vector<DeclaredCommand> read_policy_commands(std::string_view text);

// The text's lines (a final line without "\n" counts; a trailing "\n" adds none).
[[nodiscard]] std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace qz::project_context
