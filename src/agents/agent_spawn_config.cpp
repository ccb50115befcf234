#include "agents/agent_spawn_config.hpp"

#include "core/white_space.hpp"

namespace qz::agents {

std::optional<std::string> join_instruction_texts(const std::optional<std::string>& first,
                                                  const std::optional<std::string>& second) {
  std::string joined;
  for (const auto* text : {&first, &second}) {
    if (!*text) continue;
    auto trimmed = trim_white_space(**text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += trimmed;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace qz::agents
