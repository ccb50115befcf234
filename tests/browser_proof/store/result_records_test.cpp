// The stored run and finding records: the full and the minimal document, the
// positional forms and their length rules, the reading rules' refusals with
// their positions, and the written form with its left-out keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser_proof/store/bp_result_records.hpp"
#include "browser_proof/store/stored_records.hpp"
#include "core/json/codec.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::browser_proof {
namespace {

// Checks how stored browser-proof documents are decoded, refused and written back. One group
// covers runs and findings, a second schedules and configuration, a third the catalogue,
// environments and journey contracts. Some tests pass text straight through the codec, while
// others write files into a temporary store and use its readers. The expected texts are exact
// about key order, left-out keys and error wording, so reordering a record's fields or making one
// required shows up here. This constant is a run without its optional keys, and the refusal tests
// edit it to make broken variants.
constexpr const char* kMinimalRun =
    R"({"id":"r1","runType":"smoke","environmentId":"dev","status":"passed","personaSet":[],"journeyFilter":[],)"
    R"("stepTimeline":[],"consoleErrorCount":0,"failedNetworkCount":0,"passedCount":1,"failedCount":0,)"
    R"("blockedCount":0,"journeyResults":[],"newFindingIds":[],"updatedFindingIds":[],"resolvedFindingIds":[]})";

// Fills many of the optional keys, nested records among them. The buildMetadata keys stand out of
// order on purpose, to show the sorting on the way back.
constexpr const char* kFullRun =
    R"({"id":"r2","runType":"release-gate","environmentId":"dev","status":"timed-out","personaSet":["admin"],)"
    R"("journeyFilter":["j1"],"startedAt":"t0","finishedAt":"t1","runnerSessionId":"s","commitTested":"abc",)"
    R"("buildMetadata":{"z":"1","a":"2"},"currentPersona":"admin","currentJourneyId":"j1","liveJourneyCandidates":[],)"
    R"("stepTimeline":[{"at":"t0","label":"go","kind":"pass","category":"browser"}],"consoleErrorCount":2,)"
    R"("failedNetworkCount":1,"passedCount":0,"failedCount":1,"blockedCount":0,)"
    R"("journeyResults":[{"journeyId":"j1","status":"failed","suspectedFailureClass":"ui-locator","findingId":"f1"}],)"
    R"("newFindingIds":["f1"],"updatedFindingIds":[],"resolvedFindingIds":[],"evidenceBundlePath":"evidence/r2",)"
    R"("gatewayStatus":{"status":"healthy","checkedAt":"t0"},"executionBackend":"hybrid","runtimeStatus":"ready",)"
    R"("runnerMode":"isolated-runner","playwright":{"browser":"chromium","specRefs":[]},"error":"late"})";

// Decodes and encodes again, so one string shows either the normal written form or the error with
// its position.
std::string reread(const std::string& text) {
  auto run = json::decode_text<BpRun>(text);
  if (!run.has_value()) return "error: " + run.error().display();
  return json::encode_text(*run);
}

TEST(BpResultRecords, RunsAreWrittenBackInFieldOrderWithAbsentKeysLeftOut) {
  // Identical text back means absent optional fields are left out, not written as null.
  EXPECT_EQ(reread(kMinimalRun), kMinimalRun);
  // The map comes back in byte order; the present empty lists stay.
  std::string expected = kFullRun;
  // Only the map differs; 17 is the length of the text {"z":"1","a":"2"}.
  expected.replace(expected.find(R"({"z":"1","a":"2"})"), 17, R"({"a":"2","z":"1"})");
  EXPECT_EQ(reread(kFullRun), expected);
  // An unknown key, however deep, reads as if it were not there.
  std::string with_extra = kMinimalRun;
  // Inserting at 1 puts the key just after the opening brace, and its trailing comma joins it to
  // the id that follows.
  with_extra.insert(1, R"("extra":{"deep":[[{"x":1}]]},)");
  EXPECT_EQ(reread(with_extra), kMinimalRun);
}

TEST(BpResultRecords, TheReadingRulesRefuseWithTheirTexts) {
  // Columns count from 1 and point at the last character read. In the first case the second "id"
  // key ends at column 14, so a duplicate is refused before its value is read. In the
  // trailing-characters case the minimal run is 302 characters long, so the added brace is at 303.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"r","id":"r"})", "duplicate field `id` at line 1 column 14"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {std::string(kMinimalRun).replace(std::string(kMinimalRun).find("smoke"), 5, "Smoke"),
       "unknown variant `Smoke`, expected one of `smoke`, `changed-area`, `full`, `release-gate`, `discovery`, "
       "`visual-discovery`, `recheck-findings` at line 1 column 28"},
      {std::string(kMinimalRun).replace(std::string(kMinimalRun).find("\"passedCount\":1"), 15, "\"passedCount\":-1"),
       "invalid value: integer `-1`, expected u32"},
      {std::string(kMinimalRun) + "{}", "trailing characters at line 1 column 303"},
      {R"(["r","smoke","dev"])", "invalid length 3, expected struct Run with 31 elements"},
  };
  // Only the start is compared, which lets some cases leave out the position that follows the
  // message.
  for (const auto& [text, message] : cases) EXPECT_THAT(reread(text), ::testing::StartsWith("error: " + message)) << text;
}

TEST(BpResultRecords, PositionalFormsReadUpToTheirFirstRequiredGap) {
  // 24 elements: every optional field after the last required one cut off.
  const std::string run24 =
      R"(["r","smoke","dev","passed",[],[],null,null,null,null,null,null,null,null,[],0,0,0,0,0,[],[],[],[]])";
  EXPECT_THAT(reread(run24), ::testing::StartsWith(R"({"id":"r","runType":"smoke",)"));
  // Cuts the four characters ",[]]" and closes the array again, which drops the last required
  // list. The text is then 96 characters long, and the error points at its closing bracket.
  const std::string run23 = run24.substr(0, run24.size() - 4) + "]";
  EXPECT_EQ(reread(run23), "error: invalid length 23, expected struct Run with 31 elements at line 1 column 96");
  // Ten elements: position 10 on is missing, and 14 is the first required one.
  EXPECT_THAT(reread(R"(["r","smoke","dev","passed",[],[],null,null,null,null])"),
              ::testing::StartsWith("error: invalid length 14, expected struct Run with 31 elements"));

  // Mixes both forms in one document: the finding and its commit link are arrays, while the waiver
  // is an object with keys. Optional fields in the middle must be held by null to keep later
  // values in place.
  auto finding = json::decode_text<BpFinding>(
      R"(["f1","T","high","new","dev",null,"j1","t0","t1","r1",null,"s",[],"e","a","p",[],[],[],[],[],[],)"
      R"(null,null,["h","s","main","subj","me","t",[],"confirmed"],null,null,null,{"note":"n","scope":"all"},null,"c","u"])");
  ASSERT_TRUE(finding.has_value()) << finding.error().display();
  // The nulls vanish from the written form. Of the six empty lists that follow "p", only three are
  // written, so some lists are left out when empty and others stay.
  EXPECT_EQ(json::encode_text(*finding),
            R"({"id":"f1","title":"T","severity":"high","status":"new","environmentId":"dev","journeyId":"j1",)"
            R"("firstDetected":"t0","lastSeen":"t1","lastRunId":"r1","summary":"s","reproSteps":[],)"
            R"("expectedResult":"e","actualResult":"a","evidenceBundlePath":"p","evidenceHistory":[],)"
            R"("linkedSourceFiles":[],"linkedApis":[],"commitLink":{"hash":"h","shortHash":"s","branch":"main",)"
            R"("subject":"subj","author":"me","timestamp":"t","filesChanged":[],"confidence":"confirmed"},)"
            R"("waiver":{"note":"n","scope":"all"},"createdAt":"c","updatedAt":"u"})");
}

TEST(BpResultRecords, StoredRunsAndFindingsAreReadByTheirIds) {
  qz::testing::ScopedTempDir project;
  const auto store = project.path() / ".quillarbor" / "browser-proof";
  qz::testing::write_text_file(store / "runs" / "r1.json", kMinimalRun);
  // An empty object is valid JSON, so the read gets as far as the record's fields and fails on the
  // first required one.
  qz::testing::write_text_file(store / "findings" / "f1.json", "{}");
  const std::string root = project.path().string();

  auto run = read_bp_run(root, "r1");
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->passed_count, 1U);
  // The find form answers a missing run with an empty result, while the read form gives an error
  // text with the reason.
  EXPECT_TRUE(find_bp_run(root, "r1").has_value());
  EXPECT_FALSE(find_bp_run(root, "gone").has_value());
  EXPECT_EQ(read_bp_run(root, "gone").error(), "Failed to read run gone: No such file or directory (os error 2)");
  EXPECT_EQ(read_bp_finding(root, "f1").error(), "Failed to parse finding f1: missing field `id` at line 1 column 2");
  // Ids that hold a path separator of either kind, or step to the parent folder, are refused with
  // their own message instead of a missing-file error.
  for (const char* refused : {"..", "a/b", "a\\b", ""}) {
    EXPECT_THAT(read_bp_run(root, refused).error(), ::testing::HasSubstr("Invalid Browser Proof id")) << refused;
  }
}

}  // namespace
}  // namespace qz::browser_proof

namespace qz::browser_proof {
namespace {

TEST(BpDefinitionRecords, SchedulesAndTheConfigurationReadFromTheStore) {
  qz::testing::ScopedTempDir project;
  const std::string root = project.path().string();
  // A project without a store is a normal state: the configuration is absent and the schedules are
  // an empty list, with no error from either.
  EXPECT_FALSE(read_bp_config(root).value().has_value());  // no store: nothing
  EXPECT_TRUE(read_bp_schedules(root).value().empty());
  const auto store = project.path() / ".quillarbor" / "browser-proof";

  // The trigger puts its kind after its value, so the reader must cope with a tag that does not
  // come first.
  const std::string schedule =
      R"({"id":"s1","name":"Nightly","environmentId":"dev","runType":"full","trigger":{"everyMinutes":30,"kind":"interval"},)"
      R"("personaSet":[],"journeyFilter":["j"],"failureSeverityPolicy":"high","artifactRetentionPolicy":{"keep":5},)"
      R"("notificationPolicy":"toast","autoHandoffPolicy":"off","enabled":true,"nextRunAt":"t"})";
  qz::testing::write_text_file(store / "schedules.json", "[" + schedule + "]");
  auto schedules = read_bp_schedules(root);
  ASSERT_TRUE(schedules.has_value()) << schedules.error();
  // The tag is written first, the variant's fields after it.
  std::string expected = schedule;
  // The 37 characters replaced are the whole trigger object; the rest of the schedule must come
  // back unchanged.
  expected.replace(expected.find(R"({"everyMinutes":30,"kind":"interval"})"), 37, R"({"kind":"interval","everyMinutes":30})");
  EXPECT_EQ(json::encode_text(*schedules), "[" + expected + "]");

  // An existing but empty file is an error, unlike a missing one. The second case gives five
  // values yet reports length 6, because the field at position 5 may be absent and the next one
  // may not. In the third, the unknown trigger kind is reported although other required fields are
  // missing too.
  const std::pair<const char*, const char*> refused[] = {
      {"", "Failed to parse schedules.json: EOF while parsing a value at line 1 column 0"},
      {R"([["s","n","e","full",{"kind":"daily","atHHMM":"09:00"}]])",
       "Failed to parse schedules.json: invalid length 6, expected struct Schedule with 15 elements"},
      {R"([{"trigger":{"kind":"weekly"}}])", "Failed to parse schedules.json: unknown variant `weekly`"},
  };
  for (const auto& [text, message] : refused) {
    qz::testing::write_text_file(store / "schedules.json", text);
    auto read = read_bp_schedules(root);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error(), ::testing::StartsWith(message)) << text;
  }

  // Seven elements: the four optional fields absent, the runtime's browser defaulted.
  qz::testing::write_text_file(store / "config.json", R"([1,true,false,"local",3,"c","u"])");
  auto config = read_bp_config(root);
  ASSERT_TRUE(config.has_value()) << config.error();
  // The absent optional fields, the runtime among them, are not written; the browser default
  // applies only once a runtime is present.
  EXPECT_EQ(json::encode_text(*config),
            R"({"version":1,"enabled":true,"catalogueCommitted":false,"evidenceStorage":"local","nextFindingSeq":3,)"
            R"("createdAt":"c","updatedAt":"u"})");
  qz::testing::write_text_file(
      store / "config.json",
      R"({"version":1,"enabled":true,"catalogueCommitted":false,"evidenceStorage":"local","nextFindingSeq":3,)"
      R"("createdAt":"c","updatedAt":"u","playwrightRuntime":{"status":"ready","installedBrowsers":[]}})");
  // The stored runtime named no preferred browser, so the default is filled in on reading and then
  // written out as if it had been stored.
  EXPECT_THAT(json::encode_text(read_bp_config(root).value()),
              ::testing::EndsWith(R"("playwrightRuntime":{"status":"ready","installedBrowsers":[],"preferredBrowser":"chromium"}})"));
  // A file holding null is refused, not taken as an absent configuration. The last text is one
  // value short of the seven that are accepted above.
  for (const char* wrong : {"null", "[]", R"([1,true,false,"local",3,"c"])"}) {
    qz::testing::write_text_file(store / "config.json", wrong);
    EXPECT_THAT(read_bp_config(root).error(), ::testing::StartsWith("Failed to parse config.json: ")) << wrong;
  }
}

}  // namespace
}  // namespace qz::browser_proof

namespace qz::browser_proof {
namespace {

// Characters that are not allowed become one underscore each, counted by character and not by
// byte: the two bytes C3 A9 give a single "_". Dots are trimmed from the ends but kept inside, and
// a stem with nothing left becomes "item". Different ids can therefore share a stem, as "." and
// ".." do.
TEST(BpJourneyRecords, ContractFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"checkout flow/retry", "checkout_flow_retry"}, {"..", "item"}, {".", "item"}, {"", "item"},
      {"\xc3\xa9", "_"}, {".hidden.", "hidden"}, {"a-b_c.d", "a-b_c.d"},
  };
  for (const auto& [id, stem] : cases) EXPECT_EQ(contract_file_stem(id), stem) << id;
}

TEST(BpJourneyRecords, CatalogueEnvironmentsAndContractsReadFromTheStore) {
  qz::testing::ScopedTempDir project;
  const std::string root = project.path().string();
  const auto store = project.path() / ".quillarbor" / "browser-proof";
  // A missing catalogue or environments file reads as an empty list, but a missing contract is an
  // error, since it was asked for by id.
  EXPECT_TRUE(read_bp_catalogue(root).value().empty());
  EXPECT_TRUE(read_bp_environments(root).value().empty());
  // The message repeats the id as it was given, not the file name made from it.
  EXPECT_EQ(read_bp_journey_contract(root, "checkout flow/retry").error(),
            "Failed to read journey contract 'checkout flow/retry': No such file or directory (os error 2)");

  qz::testing::write_text_file(store / "catalogue.json", "");
  EXPECT_THAT(read_bp_catalogue(root).error(), ::testing::StartsWith("Failed to parse catalogue.json: "));
  // The keys stand in the order the record is written, so the text can be compared directly after
  // a round trip. Empty strings and empty lists of this record must survive it.
  const std::string item =
      R"({"id":"j1","title":"Checkout","productArea":"shop","route":"/cart","persona":"buyer","requiredEnvironments":[],)"
      R"("riskLevel":"high","userGoal":"pay","preconditions":"","testData":"","steps":[{"index":1,"action":"open"}],)"
      R"("expectedOutcome":"paid","businessAssertions":[],"securityAssertions":[],"negativeProofRequired":false,)"
      R"("prodSafe":true,"locatorStrategy":"testid","sourceFiles":[],"linkedApis":[],"lastProofStatus":{"dev":"passing"},)"
      R"("lifecycleState":"active","createdAt":"c","updatedAt":"u"})";
  qz::testing::write_text_file(store / "catalogue.json", "[" + item + "]");
  EXPECT_EQ(json::encode_text(read_bp_catalogue(root).value()), "[" + item + "]");

  // The login strategy is a tagged value like the schedule trigger: its kind decides which other
  // keys belong to it.
  const std::string environment =
      R"({"id":"dev","displayName":"Dev","baseUrl":"http://localhost","envType":"dev","allowedRunScopes":["smoke"],)"
      R"("loginStrategy":{"kind":"form","usernameRef":"u","passwordRef":"p"},"credentialRefs":[{"personaId":"a",)"
      R"("label":"A","source":"env-var","ref":"A_PASS"}],"safeTestDataPolicy":"seed","destructiveActionPolicy":"forbidden",)"
      R"("hasSafeProdTenant":false,"requiredPersonas":[],"lastHealthStatus":{"status":"unknown","checkedAt":"t"}})";
  qz::testing::write_text_file(store / "environments.json", "[" + environment + "]");
  EXPECT_EQ(json::encode_text(read_bp_environments(root).value()), "[" + environment + "]");
  qz::testing::write_text_file(store / "environments.json",
                               R"([{"loginStrategy":{"kind":"form","usernameRef":"u"}}])");
  EXPECT_THAT(read_bp_environments(root).error(), ::testing::HasSubstr("missing field"));

  // Twelve values end after the steps: the defaulted fields between come first.
  qz::testing::write_text_file(store / "contracts" / "checkout_flow_retry.contract.json",
                               R"([1,"c1","j1","T","a","/r","p","g","","","o",[[1,"open"]]])");
  // The twelve values fill positions 0 to 11. Positions 12 to 17 can all be filled by defaults, so
  // the first gap that matters is position 18, the last of the 19 fields.
  EXPECT_THAT(read_bp_journey_contract(root, "checkout flow/retry").error(),
              ::testing::StartsWith("Failed to parse journey contract 'checkout flow/retry': invalid length 18, "
                                    "expected struct JourneyContract with 19 elements"));
  qz::testing::write_text_file(store / "contracts" / "checkout_flow_retry.contract.json",
                               R"([1,"c1","j1","T","a","/r","p","g","","","o",[[1,"open"]],[],[],[],[],null,"","at"])");
  // The four empty lists and the null given after the steps are not written, while the empty
  // signature is. The nested step also changes from an array to an object with keys.
  EXPECT_EQ(json::encode_text(read_bp_journey_contract(root, "checkout flow/retry").value()),
            R"({"schemaVersion":1,"id":"c1","itemId":"j1","title":"T","productArea":"a","route":"/r","persona":"p",)"
            R"("userGoal":"g","preconditions":"","testData":"","expectedOutcome":"o","steps":[{"index":1,"action":"open"}],)"
            R"("signature":"","compiledAt":"at"})");
}

}  // namespace
}  // namespace qz::browser_proof
