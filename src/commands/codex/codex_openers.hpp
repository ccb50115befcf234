#pragma once
// How the Codex commands reach the desktop: the sign-in page of
// codex_login and the config.toml of codex_open_config_toml. The system
// opener unless the application registered its own (tests record with one).

#include "commands/codex/codex_account_commands.hpp"
#include "commands/codex/codex_config_commands.hpp"

namespace qz::commands {

struct CodexOpeners {
  // The system opener (xdg-open).
  CodexOpeners();
  CodexOpeners(CodexUrlOpener url, CodexPathOpener path) : open_url(std::move(url)), open_path(std::move(path)) {}

  CodexUrlOpener open_url;
  CodexPathOpener open_path;
};

}  // namespace qz::commands
