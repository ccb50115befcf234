/*
 * Picks the portal for a practice locale and carries out its queries. portal_for_locale builds
 * either a portal that refuses every query or the Romanian one, which is told once, when built,
 * whether to use the live service or the fixture file. Live queries go through search_court_cases,
 * which wraps the criteria in a SOAP envelope, sends it and hands the body to the parser; fixture
 * queries read the file again each time. Failures travel back as message text in the Result.
 */
#include "practice/portal/court_portal.hpp"

#include <cstdlib>

#include "core/html_escape.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "model_client/status_display.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/http/http_get.hpp"
#include "practice/placeholders.hpp"
#include "practice/portal/court_portal_identity.hpp"
#include "practice/portal/portal_response.hpp"
#include "practice/record_files.hpp"

namespace qz::practice {
namespace {

constexpr std::string_view kUnconfigured = "Portal not configured for this locale";

// Chosen for de-DE, so that such a cabinet still gets a portal object with an id and a label while
// both queries fail with the same message.
class UnconfiguredPortal final : public CourtPortal {
 public:
  [[nodiscard]] std::string portal_id() const override { return "de-just"; }
  [[nodiscard]] std::string portal_label() const override { return std::string(kUnconfigured); }
  [[nodiscard]] Result<CaseSnapshot, std::string> fetch_case(const std::string&) const override {
    return fail(std::string(kUnconfigured));
  }
  [[nodiscard]] Result<std::vector<CaseSnapshot>, std::string> search_by_party(const std::string&) const override {
    return fail(std::string(kUnconfigured));
  }
};

class RoJustPortal final : public CourtPortal {
 public:
  RoJustPortal(PortalEndpoint endpoint, bool live) : endpoint_(std::move(endpoint)), live_(live) {}

  [[nodiscard]] std::string portal_id() const override {
    return std::string(romanian_court_portal_identity().id);
  }
  [[nodiscard]] std::string portal_label() const override {
    return std::string(romanian_court_portal_identity().display_name);
  }

  [[nodiscard]] Result<CaseSnapshot, std::string> fetch_case(const std::string& number) const override {
    if (live_) {
      QZ_TRY(std::vector<CaseSnapshot> found, search_court_cases(endpoint_, number, std::nullopt));
      for (auto& snapshot : found) {
        // The search may return other cases, so only a number equal byte for byte is accepted;
        // stray blanks in the argument would make it miss.
        if (snapshot.number == number) return std::move(snapshot);
      }
      return fail("Portal returned no case for '" + number + "'.");
    }
    QZ_TRY(std::vector<CaseSnapshot> fixture, load_portal_fixture());
    if (fixture.empty()) return fail("No mock portal data for '" + number + "'.");
    // A number the fixture lacks gets its last snapshot, relabelled below with the number asked
    // for. With cases A and B on file, asking for C returns B's data numbered C.
    CaseSnapshot chosen = fixture.back();
    for (const auto& snapshot : fixture) {
      if (snapshot.number == number) {
        chosen = snapshot;
        break;
      }
    }
    chosen.number = number;
    return chosen;
  }

  [[nodiscard]] Result<std::vector<CaseSnapshot>, std::string> search_by_party(
      const std::string& party) const override {
    if (live_) return search_court_cases(endpoint_, std::nullopt, party);
    // The fixture is not filtered: whichever party is asked for, its whole list comes back.
    return load_portal_fixture();
  }

 private:
  PortalEndpoint endpoint_;
  bool live_;
};

}  // namespace

bool portal_live_enabled() {
  const char* value = std::getenv("QUILLARBOR_STUDIO_PORTAL");
  // An unset variable, malformed UTF-8 or any other word, even an empty one, leaves the portal
  // live.
  return value == nullptr || !is_valid_utf8(value) || !equal_ignoring_ascii_case(value, "fixture");
}

Result<std::unique_ptr<CourtPortal>, std::string> portal_for_locale(const std::string& locale,
                                                                    const std::optional<std::string>& portal_url) {
  if (locale == "generic") return fail(std::string(kUnconfigured));
  if (locale == "ro-RO") {
    const bool live = portal_live_enabled();
    // The address is checked in fixture mode too, so a bad one fails here and not at the first
    // query.
    QZ_TRY(PortalEndpoint endpoint, validate_portal_url(portal_url));
    return std::unique_ptr<CourtPortal>(std::make_unique<RoJustPortal>(std::move(endpoint), live));
  }
  if (locale == "de-DE") return std::unique_ptr<CourtPortal>(std::make_unique<UnconfiguredPortal>());
  return fail("Unknown practice locale '" + locale + "'.");
}

std::string build_search_envelope(const std::string& xml_namespace, const std::optional<std::string>& number,
                                  const std::optional<std::string>& party) {
  std::string body = R"(<?xml version="1.0" encoding="utf-8"?>)";
  body += "\n";
  body +=
      R"(<soap:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)";
  // The namespace goes in unescaped, which relies on validate_portal_url having limited the host's
  // characters; number and party are free text and are escaped. A missing criterion leaves out its
  // element.
  body += "\n  <soap:Body>\n    <CautareDosare xmlns=\"" + xml_namespace + "\">\n      ";
  if (number) body += "<numarDosar>" + escape_xml_text(*number) + "</numarDosar>";
  body += "\n      ";
  if (party) body += "<numeParte>" + escape_xml_text(*party) + "</numeParte>";
  body += "\n    </CautareDosare>\n  </soap:Body>\n</soap:Envelope>";
  return body;
}

Result<std::vector<CaseSnapshot>, std::string> search_court_cases(const PortalEndpoint& endpoint,
                                                                  const std::optional<std::string>& number,
                                                                  const std::optional<std::string>& party) {
  // Redirects are not followed, so a 3xx answer ends as an error in the status check below. The
  // body limit, 16 shifted left by 20, is 16 MiB.
  http::HttpGetRequest request{
      .url = endpoint.url,
      .time_limit = std::chrono::seconds(20),
      .protocols = "http,https",
      .redirect_protocols = "https",
      .max_body_bytes = std::size_t{16} << 20,
      .headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + endpoint.soap_action + "\""},
      .follow_redirects = false,
      .form_body = build_search_envelope(endpoint.xml_namespace, number, party),
      .basic_auth = std::nullopt,
  };
  auto response = http::http_get_exchange(request);
  if (!response) {
    if (response.error().stage == http::HttpGetFailure::Stage::kBuild) {
      return fail("Failed to build portal client: " + response.error().text);
    }
    if (response.error().stage == http::HttpGetFailure::Stage::kBody) {
      return fail("Portal response could not be read: " + response.error().text);
    }
    return fail("Portal request failed: " + response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    return fail("Portal returned HTTP " + model_client::status_display(static_cast<std::uint16_t>(response->status)) +
                ".");
  }
  // The body is made valid UTF-8 before parsing, so the parser need not cope with stray bytes from
  // the service.
  return parse_court_case_response(to_valid_utf8(response->body));
}

Result<std::vector<CaseSnapshot>, std::string> load_portal_fixture() {
  const char* named = std::getenv("QUILLARBOR_STUDIO_PORTAL_FIXTURE");
  // The null test must come before the dereference. Unset, empty and nonexistent paths all give
  // the refusal of an unconfigured portal.
  if (named == nullptr || *named == '\0' || !path_has_metadata(named)) return fail(std::string(kUnconfigured));
  const std::filesystem::path path(named);
  auto text = fs::read_file(path);
  if (!text) return fail("Failed to read portal fixture " + path.string() + ": " + text.error().io.display());
  // Three layouts are tried in turn: a bare list, an object with a cases member, a single
  // snapshot. The error of this first try is dropped, since the parse below reports bad JSON
  // itself and a well-formed file may still fit another layout.
  if (auto list = json::decode_text<std::vector<CaseSnapshot>>(*text)) return std::move(*list);
  auto value = json::parse(*text);
  if (!value) return fail("Invalid portal fixture JSON: " + value.error().display());
  if (const auto* object = value->as_object(); object != nullptr && object->contains("cases")) {
    auto cases = json::decode<std::vector<CaseSnapshot>>(*object->find("cases"));
    if (!cases) return fail("Invalid portal fixture cases: " + cases.error().display());
    return std::move(*cases);
  }
  auto single = json::decode<CaseSnapshot>(*value);
  if (!single) return fail("Invalid portal fixture snapshot: " + single.error().display());
  return std::vector<CaseSnapshot>{std::move(*single)};
}

}  // namespace qz::practice
