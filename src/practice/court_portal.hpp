#pragma once
// The court portal of one locale as the practice studio uses it: who it is
// and its two queries (a case by number, the hearings of a case). A locale
// without a portal gets the placeholder, whose queries refuse.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "practice/court_portal_identity.hpp"

namespace qz::practice {

class CourtPortal {
 public:
  virtual ~CourtPortal() = default;
  [[nodiscard]] virtual CourtPortalIdentity identity() const = 0;
  // The portal's answer as its JSON text, or the refusal shown to the user.
  [[nodiscard]] virtual Result<std::string, std::string> find_case(std::string_view case_number) const = 0;
  [[nodiscard]] virtual Result<std::string, std::string> list_hearings(std::string_view case_number) const = 0;
};

inline constexpr std::string_view kPortalNotConfigured = "Portal not configured for this locale";

class PlaceholderCourtPortal final : public CourtPortal {
 public:
  [[nodiscard]] CourtPortalIdentity identity() const override {
    return {.id = "de-just", .display_name = kPortalNotConfigured};
  }
  [[nodiscard]] Result<std::string, std::string> find_case(std::string_view) const override {
    return fail(std::string(kPortalNotConfigured));
  }
  [[nodiscard]] Result<std::string, std::string> list_hearings(std::string_view) const override {
    return fail(std::string(kPortalNotConfigured));
  }
};

}  // namespace qz::practice
