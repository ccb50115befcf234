// Every record a stored browser-proof document is read into counts what its
// unknown keys hold toward the document's nesting limit, the nested records
// of a contract, a run or a report as much as the document's own.

#include <gtest/gtest.h>

#include "browser_proof/store/bp_definition_records.hpp"
#include "browser_proof/store/bp_evidence_records.hpp"
#include "browser_proof/store/bp_journey_records.hpp"
#include "browser_proof/store/bp_result_records.hpp"
#include "browser_proof/store/document_reading.hpp"
#include "support/skipped_value_nesting.hpp"

namespace qz::browser_proof {
namespace {

TEST(RecordNestingTest, EveryStoredRecordCountsWhatItSkips) {
  qz::testing::expect_skipped_values_nest<
      BpAllowedTimeWindow, BpArtifactRetentionPolicy, BpSchedule, BpPlaywrightRuntimeConfig, BpBrowserProofConfig,
      BpFailedRequest, BpEvidenceStep, BpEvidenceJourney, BpEvidenceReportCounts, BpEvidenceRuntime,
      BpEvidenceFinding, BpEvidenceReport, BpPartialEvidenceStep, BpPartialEvidenceJourney, BpJourneyStep,
      BpCatalogueItem, BpContractLocator, BpJourneyContractStep, BpJourneyContract, BpCredentialRef, BpEnvironment,
      BpEnvHealth, BpRunStepEvent, BpLiveJourneyCandidate, BpJourneyResult, BpRunPlaywrightMetadata, BpRun,
      BpCommitLink, BpWaiver, BpFinding>(kStoredDocumentReading);
}

}  // namespace
}  // namespace qz::browser_proof
