#include "commands/lifecycle/lifecycle_commands.hpp"

namespace qz::commands {

bool was_clean_shutdown(const lifecycle::StartupFlags& flags) { return flags.was_clean_shutdown; }

}  // namespace qz::commands
