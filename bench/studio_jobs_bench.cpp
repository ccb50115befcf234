// The studio's open-case watch over 200 open cases against a loopback
// stand-in of the courts portal (each case one search, its answer parsed,
// compared with the kept snapshot and the records stamped), and the parse
// and comparison of one answer alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fakes/fake_court_portal.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/jobs/job_runner.hpp"
#include "practice/portal/portal_response.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// The fixture builds a cabinet on disk and a fake portal that know the same case numbers, so a job
// run over the cabinet finds an answer for each case it looks up. The watch benchmark runs the job
// once untimed and then times repeats of it against unchanged answers. The second benchmark
// touches neither disk nor portal: it parses one answer text and compares the result with an
// earlier parse of the same text.
struct WatchedCabinet {
  qz::testing::ScopedTempDir temp;
  qz::testing::FakeCourtPortal portal;
  std::string root;

  explicit WatchedCabinet(int cases) {
    root = qz::practice::create_cabinet(temp.path().string(), "Bench", "ro-RO").value().root;
    (void)qz::practice::update_cabinet_portal(root, portal.url());
    std::vector<qz::testing::FakeCourtCase> answers;
    for (int c = 0; c < cases; ++c) {
      // Cases are dealt round 20 clients, so each client is created during the first 20 passes and
      // already exists when its next case comes: case 20 goes back to Client 0. With 200 cases
      // each client holds ten.
      const std::string client = "Client " + std::to_string(c % 20);
      if (c < 20) (void)qz::practice::create_client(root, client);
      // Case 0 is 1000/3/2025 and case 199 is 1199/3/2025. The same text goes into the cabinet and
      // the portal's answer, which is what ties the two together.
      const std::string number = std::to_string(1000 + c) + "/3/2025";
      (void)qz::practice::create_case(root, client, number);
      answers.push_back({.number = number, .court = "Tribunalul Iasi", .hearing_dates = {"2026-01-10"},
                         .parties = {"Alfa SRL", "Beta SA"}});
    }
    portal.set_cases(std::move(answers));
  }
};

void BM_WatchOpenCases200(benchmark::State& state) {
  // Static, so a repeated call of this function reuses the seeded folder and portal.
  static WatchedCabinet cabinet(200);
  const qz::shell::ApplicationHandle app;
  const qz::practice::JobRunScope scope{.scope = "job", .job_id = "watch_open_cases"};
  // The first run lays the baselines; the measured ones compare against them.
  (void)qz::practice::run_studio_jobs(cabinet.root, scope, nullptr, app);
  for (auto _ : state) {
    auto results = qz::practice::run_studio_jobs(cabinet.root, scope, nullptr, app);
    // The scope names one job, hence exactly one result. A run with errors would time less than
    // the full watch, so it is reported as failed.
    if (!results || results->size() != 1 || (*results)[0].errors != 0) state.SkipWithError("the watch failed");
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_WatchOpenCases200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseAndDiffOneAnswer(benchmark::State& state) {
  const std::string answer =
      "<soap:Envelope><soap:Body><CautareDosareResponse><CautareDosareResult><Dosar><numar>1000/3/2025</numar>"
      "<institutie>Tribunalul Iasi</institutie><departament>Sectia civila</departament>"
      "<stadiuProcesualNume>Fond</stadiuProcesualNume><categorieCazNume>Litigii</categorieCazNume><parti>"
      "<DosarParte><nume>Alfa SRL</nume><calitateParte>Reclamant</calitateParte></DosarParte>"
      "<DosarParte><nume>Beta SA</nume><calitateParte>Parat</calitateParte></DosarParte></parti><sedinte>"
      "<DosarSedinta><data>2026-01-10</data><ora>09:00</ora><solutie>Amana</solutie></DosarSedinta>"
      "<DosarSedinta><data>2026-02-14</data><ora>10:30</ora><complet>C3</complet></DosarSedinta></sedinte>"
      "<caiAtac><DosarCaleAtac><dataDeclarare>2026-03-01</dataDeclarare></DosarCaleAtac></caiAtac>"
      "</Dosar></CautareDosareResult></CautareDosareResponse></soap:Body></soap:Envelope>";
  // Parsed once outside the loop. Both sides come from the same text, so the comparison timed is
  // that of equal snapshots.
  const auto previous = qz::practice::parse_court_case_response(answer).at(0);
  for (auto _ : state) {
    const auto current = qz::practice::parse_court_case_response(answer);
    auto changes = qz::practice::diff_snapshots(previous, current.at(0));
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_ParseAndDiffOneAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
