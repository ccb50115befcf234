// The court portal: its address rules, the search request it sends to a
// loopback stand-in of the service, the answer read into snapshots, and the
// offline answers from the fixture file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_provider.hpp"
#include "practice/portal/court_portal.hpp"
#include "practice/portal/portal_response.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Takes the portal from address to answer: URL validation, the choice of portal by locale, the
// parsing of response text, a live search over loopback HTTP, and answers read from a fixture
// file. The parser is tried on its own first, then behind fetch_case, where a fake service returns
// XML and records what it was sent. Environment variables choose between live and fixture mode, so
// the tests that depend on the mode pin them with scoped values.
TEST(PortalEndpoint, AddressRules) {
  struct Case {
    std::optional<std::string> url;
    std::string expected;  // the namespace, or the message
  };
  const std::string default_namespace = "http://" + std::string(default_portal_host()) + "/";
  // A missing or blank URL falls back to the default host. That host keeps its http namespace even
  // when reached over https, while another host gives its own scheme, host and port. The scheme is
  // matched in lowercase, and quotes or angle brackets in the host are refused.
  const Case cases[] = {
      {std::nullopt, default_namespace},
      {"   ", default_namespace},
      {"https://" + std::string(default_portal_host()) + "/query.asmx", default_namespace},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"},
      {"HTTP://x/", "Portal URL must start with http:// or https://"},
      {"https:///", "Portal URL is missing a host."},
      {"http://", "Portal URL is missing a host."},
      {"http://a\"b/", "Portal URL has an invalid host."},
      {"http://x<y>/", "Portal URL has an invalid host."},
  };
  for (const auto& c : cases) {
    auto endpoint = validate_portal_url(c.url);
    // Success and failure share one expected column: the namespace when the URL is accepted, the
    // message otherwise.
    EXPECT_EQ(endpoint ? endpoint->xml_namespace : endpoint.error(), c.expected) << c.url.value_or("(none)");
  }
  EXPECT_EQ(validate_portal_url("https://127.0.0.1:8443").value().soap_action, "https://127.0.0.1:8443/CautareDosare");
  EXPECT_EQ(portal_for_locale("ro-ro", std::nullopt).error(), "Unknown practice locale 'ro-ro'.");
  EXPECT_EQ(portal_for_locale("generic", std::nullopt).error(), "Portal not configured for this locale");
  // The ftp address would fail the URL rules, yet this locale still yields a portal object. The
  // failure comes later, from its calls.
  auto german = portal_for_locale("de-DE", std::string("ftp://nowhere"));
  ASSERT_TRUE(german.has_value());
  EXPECT_EQ((*german)->portal_id(), "de-just");
  EXPECT_EQ((*german)->portal_label(), "Portal not configured for this locale");
  EXPECT_EQ((*german)->fetch_case("1").error(), "Portal not configured for this locale");
  EXPECT_EQ((*german)->search_by_party("Ana").error(), "Portal not configured for this locale");
}

TEST(PortalResponse, ElementsByNameWithAnyPrefixAndCase) {
  // The sample mixes prefixed and plain tags, competing elements for one field, and incomplete
  // parties and hearings, so that each fallback shows up in the snapshots below.
  const std::string body = R"(<soap:Envelope><soap:Body><CautareDosareResponse>
    <Dosar><ns:Numar>123/4/2025</ns:Numar><numarDosar>ignored</numarDosar>
      <institutie>Tribunalul &amp;amp; Iasi</institutie><departamentNume>Civil</departamentNume>
      <stadiuProcesual>Fond</stadiuProcesual><stadiuProcesualNume>Apel</stadiuProcesualNume>
      <parti><DosarParte><nume>Alfa SRL</nume><calitateParte>Reclamant</calitateParte></DosarParte>
        <DosarParte><calitateParte>nobody</calitateParte></DosarParte>
        <DosarParte><nume>Beta</nume></DosarParte></parti>
      <sedinte><DosarSedinta><data>2025-03-04</data><solutie>Amana</solutie></DosarSedinta>
        <DosarSedinta></DosarSedinta></sedinte>
      <caiAtac><DosarCaleAtac><dataDeclarare>2024-05-10</dataDeclarare></DosarCaleAtac><x>X</x></caiAtac>
    </Dosar>
    <Dosar><numar> </numar><numarDosar>5/1/2020</numarDosar><nume>A<b>B</b> C</nume></Dosar>
  </CautareDosareResponse></soap:Body></soap:Envelope>)";
  const auto cases = parse_court_case_response(body);
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].number, "123/4/2025");
  // Entities are decoded once: the doubly escaped ampersand in the body comes out as &amp;, not as
  // a bare &.
  EXPECT_EQ(cases[0].court, "Tribunalul &amp; Iasi");
  EXPECT_EQ(cases[0].section, "Civil");
  // The element ending in Nume wins over the plain stadiuProcesual, so Apel is read and not Fond.
  EXPECT_EQ(cases[0].stage, "Apel");
  EXPECT_FALSE(cases[0].category.has_value());
  // Three parties are sent and two are kept: the one without a name is dropped, while Beta stays
  // without a role.
  ASSERT_EQ(cases[0].parties.size(), 2u);
  EXPECT_EQ(cases[0].parties[0].role, "Reclamant");
  EXPECT_FALSE(cases[0].parties[1].role.has_value());
  // Hearings differ from parties here: an empty one is kept, with its fields unset.
  ASSERT_EQ(cases[0].hearings.size(), 2u);
  EXPECT_EQ(cases[0].hearings[0].description, "Amana");
  EXPECT_FALSE(cases[0].hearings[1].date.has_value());
  // The second entry is the joined text of the whole caiAtac block, 2024-05-10 followed by X, with
  // the tags removed.
  EXPECT_EQ(cases[0].appeals, (std::vector<std::string>{"2024-05-10", "2024-05-10X"}));
  // The blank numar counts as absent, so numarDosar supplies the number. In the first case a
  // filled numar wins over it.
  EXPECT_EQ(cases[1].number, "5/1/2020");
  // Inner tags are removed without putting a space in their place, so A and B join, while the
  // space before C was already in the text.
  EXPECT_EQ(first_element_text("<nume>A<b>B</b> C</nume>", {"nume"}), "AB C");
  EXPECT_TRUE(parse_court_case_response("<soap:Fault/>").empty());
}

TEST(CourtPortal, LiveSearchPostsTheEnvelopeAndReadsTheAnswer) {
  // Holds the mode variable without a value during the test, so a setting from the developer's
  // shell cannot turn the search away from the service.
  qz::testing::ScopedEnv live("QUILLARBOR_STUDIO_PORTAL", std::nullopt);
  qz::testing::FakeProvider service([](const qz::testing::ProviderRequest& request) {
    // The request body picks the answer: number 500 gets an HTTP error, and other searches get the
    // same single case.
    if (request.body.find("<numarDosar>500</numarDosar>") != std::string::npos) {
      return qz::testing::ProviderAnswer::json(500, "<soap:Fault/>", "Internal Server Error");
    }
    return qz::testing::ProviderAnswer::json(200, "<Dosar><numar>7&amp;8/1/2025</numar></Dosar>", "OK");
  });
  auto portal = portal_for_locale("ro-RO", service.url() + "/query.asmx");
  ASSERT_TRUE(portal.has_value()) << portal.error();
  auto found = (*portal)->fetch_case("7&8/1/2025");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->number, "7&8/1/2025");
  // The service answers with 7&8/1/2025 again, but the trailing space makes the requested number
  // differ, so the returned case is not accepted as a match.
  EXPECT_EQ((*portal)->fetch_case("7&8/1/2025 ").error(), "Portal returned no case for '7&8/1/2025 '.");
  EXPECT_EQ((*portal)->fetch_case("500").error(), "Portal returned HTTP 500 Internal Server Error.");

  // The first recorded request belongs to the first fetch_case above, so the checks below concern
  // the number without the trailing space.
  const auto sent = service.requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/query.asmx");
  EXPECT_EQ(sent.header("Content-Type"), "text/xml; charset=utf-8");
  // The action is quoted inside the header value and built from scheme, host and port, without the
  // /query.asmx path.
  EXPECT_EQ(sent.header("SOAPAction"), "\"" + service.url() + "/CautareDosare\"");
  // The ampersand is escaped again on the way out. The line holding just spaces is the place of
  // the party name, which this search does not give.
  EXPECT_NE(sent.body.find("\n      <numarDosar>7&amp;8/1/2025</numarDosar>\n      \n    </CautareDosare>"),
            std::string::npos)
      << sent.body;
  // A search by party leaves the number element out altogether instead of sending it empty.
  EXPECT_EQ(build_search_envelope("ns/", std::nullopt, "Ana").find("<numarDosar>"), std::string::npos);
}

TEST(CourtPortal, TheFixtureModeAnswersOnlyFromANamedFile) {
  qz::testing::ScopedEnv mode("QUILLARBOR_STUDIO_PORTAL", "Fixture");
  qz::testing::ScopedTempDir temp;
  const auto fixture = temp.path() / "portal-case.json";
  // Names the fixture before the file exists, so the first lookup meets a configured path with
  // nothing behind it.
  qz::testing::ScopedEnv named("QUILLARBOR_STUDIO_PORTAL_FIXTURE", fixture.string());
  EXPECT_FALSE(portal_live_enabled());
  auto portal = portal_for_locale("ro-RO", std::nullopt).value();
  // No file: no made-up answer.
  EXPECT_EQ(portal->fetch_case("99/2/2024").error(), "Portal not configured for this locale");

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call. The same portal object sees each rewrite, which means the file is read again per
  // lookup.
  std::ofstream(fixture) << "[]";
  EXPECT_TRUE(portal->search_by_party("x").value().empty());
  // An empty list is a valid fixture: a party search succeeds with no results, but fetching one
  // case has nothing to fall back on.
  EXPECT_EQ(portal->fetch_case("1").error(), "No mock portal data for '1'.");
  // Here cases holds an object where a list is needed, so reading fails instead of treating it as
  // one case.
  std::ofstream(fixture, std::ios::trunc) << R"({"cases":{"number":"1"}})";
  EXPECT_TRUE(portal->fetch_case("1").error().starts_with("Invalid portal fixture cases: "));
  std::ofstream(fixture, std::ios::trunc) << R"([{"number":"4","court":"C"},{"number":"5","court":"D"}])";
  EXPECT_EQ(portal->fetch_case("4").value().court, "C");
  // An unknown number takes the last case, under the number asked for.
  const auto fallback = portal->fetch_case("99/2/2024").value();
  EXPECT_EQ(fallback.number, "99/2/2024");
  EXPECT_EQ(fallback.court, "D");
}

}  // namespace
}  // namespace qz::practice
