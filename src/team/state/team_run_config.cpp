/*
 * Decodes a run's stored JSON settings; a decode failure is not reported to the caller.
 */
#include "team/state/team_run_config.hpp"

#include "core/json/codec.hpp"

namespace qz::team {

TeamRunConfig read_team_run_config(std::string_view stored) {
  auto decoded = json::decode_text<TeamRunConfig>(stored);
  return decoded ? std::move(*decoded) : default_team_run_settings();
}

}  // namespace qz::team
