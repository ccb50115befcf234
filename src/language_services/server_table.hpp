#pragma once
// Which language server serves a language id: a table of server specs, each
// with the ids it serves and its candidate programs, the first preferred.
// The manager is given a table (the built-in one unless a test injects its
// own) and a probe that finds a candidate's executable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz::language_services {

struct ServerCandidate {
  std::string program;
  std::vector<std::string> args;
};

struct ServerSpec {
  std::string id;
  std::vector<std::string> language_ids;
  std::vector<ServerCandidate> candidates;
};

using ServerTable = std::vector<ServerSpec>;

// The 21 built-in servers, serving 26 language ids.
[[nodiscard]] const ServerTable& builtin_server_table();

// The spec whose ids hold `language_id` exactly; none otherwise.
[[nodiscard]] const ServerSpec* find_server_spec(const ServerTable& table, std::string_view language_id);

struct ResolvedServerCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// Finds the first candidate of a spec. Blocking.
using ExecutableProbe = std::function<std::optional<ResolvedServerCommand>(const ServerSpec&)>;

// Looks each candidate up, in order, only in the absolute entries of the
// search path child processes get (a regular file this process may
// execute); never in the workspace, so a repository cannot bring its own
// server to run.
[[nodiscard]] ExecutableProbe search_path_probe();

}  // namespace qz::language_services
