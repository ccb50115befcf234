/*
 * Builds the default openers: both functions share ownership of one system opener, so it lives as
 * long as either does; URL failures are dropped, path failures return their cause.
 */
#include "commands/codex/codex_openers.hpp"

#include <memory>

#include "platform/opener/system_opener.hpp"

namespace qz::commands {

CodexOpeners::CodexOpeners() {
  std::shared_ptr<opener::Opener> system = opener::make_system_opener();
  open_url = [system](std::string_view url) { (void)system->open_url(url); };
  open_path = [system](const std::filesystem::path& path) -> Result<void, std::string> {
    if (auto opened = system->open_path(path); !opened) return fail(opened.error().cause);
    return {};
  };
}

}  // namespace qz::commands
