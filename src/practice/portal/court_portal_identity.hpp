#pragma once
// Who the court portal of the Romanian locale is, as the practice studio
// lists its portals.

#include <string_view>

namespace qz::practice {

struct CourtPortalIdentity {
  std::string_view id;
  std::string_view display_name;
};

[[nodiscard]] CourtPortalIdentity romanian_court_portal_identity();

}  // namespace qz::practice
