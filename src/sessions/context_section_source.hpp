#pragma once
// Source of a context section merged into an agent prompt. Its display form is
// its name, which also breaks ties when sections are ordered.

#include <array>
#include <cstdint>
#include <string_view>

namespace qz::sessions {

enum class ContextSectionSource : std::uint8_t { kDozuvi, kDocumentation, kProjectContext };

// `Dozuvi`, `Documentation`, `ProjectContext`.
inline std::string_view debug_name(ContextSectionSource source) {
  constexpr std::array<std::string_view, 3> kNames = {"Dozuvi", "Documentation", "ProjectContext"};
  return kNames.at(static_cast<std::size_t>(source));
}

}  // namespace qz::sessions
