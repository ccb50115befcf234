#pragma once
// The court portal a cabinet's jobs ask about its cases: the Romanian
// courts portal's public search service, or, for a locale without one, a
// portal that refuses every query. With QUILLARBOR_STUDIO_PORTAL=fixture the
// portal answers from the file QUILLARBOR_STUDIO_PORTAL_FIXTURE names and
// sends nothing (a demonstration or test cabinet); without that file it
// refuses, so made-up answers never reach a lawyer's case records.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "practice/portal/portal_endpoint.hpp"
#include "practice/portal_snapshot.hpp"

namespace qz::practice {

class CourtPortal {
 public:
  virtual ~CourtPortal() = default;
  [[nodiscard]] virtual std::string portal_id() const = 0;
  [[nodiscard]] virtual std::string portal_label() const = 0;
  // Both block the calling thread for the whole exchange (at most 20 s).
  [[nodiscard]] virtual Result<CaseSnapshot, std::string> fetch_case(const std::string& number) const = 0;
  [[nodiscard]] virtual Result<std::vector<CaseSnapshot>, std::string> search_by_party(
      const std::string& party) const = 0;
};

[[nodiscard]] Result<std::unique_ptr<CourtPortal>, std::string> portal_for_locale(
    const std::string& locale, const std::optional<std::string>& portal_url);

// False only when QUILLARBOR_STUDIO_PORTAL is "fixture" (ASCII case ignored).
[[nodiscard]] bool portal_live_enabled();

// The SOAP body of one search by number or by party name.
[[nodiscard]] std::string build_search_envelope(const std::string& xml_namespace,
                                                const std::optional<std::string>& number,
                                                const std::optional<std::string>& party);

// The one search request against the service.
[[nodiscard]] Result<std::vector<CaseSnapshot>, std::string> search_court_cases(
    const PortalEndpoint& endpoint, const std::optional<std::string>& number, const std::optional<std::string>& party);

[[nodiscard]] Result<std::vector<CaseSnapshot>, std::string> load_portal_fixture();

}  // namespace qz::practice
