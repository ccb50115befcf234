/*
 * Supplies the fixed id and display name that RoJustPortal reports as its own.
 */
#include "practice/portal/court_portal_identity.hpp"

namespace qz::practice {

CourtPortalIdentity romanian_court_portal_identity() { return {.id = "ro-just", .display_name = "Court portal (Romania)"}; }

}  // namespace qz::practice
