#pragma once
// The CREATE statements of the main database, one constant per batch or
// statement of the start-up schema run, defined in one file per table family
// (schema_sessions.cpp, schema_handover.cpp, ...). Internal to qz_storage:
// the run and the migrations use them; record stores do not.
//
// Every statement is idempotent (IF NOT EXISTS, or a drop followed by a
// plain create), so the run can execute it at every start.
//
// A table that a migration rebuilds into its current shape also has its
// column and constraint list here (k<Table>Columns, the text between the
// parentheses of its CREATE TABLE), and the indexes the rebuild re-creates:
// the create-if-missing batch and the rebuild both use them, so the table is
// defined once.

#include <string_view>

namespace qz::storage::schema {

// schema_sessions.cpp
extern const std::string_view kCreateSessionTables;
extern const std::string_view kCreateSessionsAgentIdIndex;
extern const std::string_view kCreateCodexCompactionFailed;
extern const std::string_view kCreateSessionDigests;
extern const std::string_view kCreateChangelogCaptures;
extern const std::string_view kCreateApiLogs;
extern const std::string_view kCreateApiLogsFeatureTimeIndex;
extern const std::string_view kCreateApiLogsUnpricedIndex;
extern const std::string_view kCreateTaskPlansFirstForm;
extern const std::string_view kCreateSessionMessages;
extern const std::string_view kCreateSessionMessagesIndex;

// schema_handover.cpp
extern const std::string_view kHandoverLineageColumns;
extern const std::string_view kCreateHandoverLineageIndex;
extern const std::string_view kCreateHandoverLineage;
extern const std::string_view kHandoverRunsColumns;
extern const std::string_view kCreateHandoverRuns;
extern const std::string_view kCreateHandoverRunsReleased;
extern const std::string_view kCreateHandoverOwnershipIndexes;
extern const std::string_view kMergeHandoverRunsColumns;
extern const std::string_view kCreateMergeHandoverRunsIndexes;
extern const std::string_view kCreateMergeHandoverRuns;
extern const std::string_view kCreateMergeIntegrationRuns;
extern const std::string_view kCreateMergeIntegrationForceReleases;
extern const std::string_view kCreateMergeIntegrationQuarantine;

// schema_features.cpp
extern const std::string_view kCreateImplementationGuides;
extern const std::string_view kCreateObservations;
extern const std::string_view kCreateSelfDriveRuns;
extern const std::string_view kCreateLoopRuns;
extern const std::string_view kCreatePreflightCapabilities;
extern const std::string_view kCreateDuoTables;

// schema_teams.cpp
extern const std::string_view kCreateTeamCoreTables;
extern const std::string_view kCreateTeamRunControl;
extern const std::string_view kCreateTeamTurnLedger;
extern const std::string_view kSwapTeamTurnIndex;
extern const std::string_view kCreateTeamTurnTotals;
extern const std::string_view kCreateTeamEconomics;

// schema_scheduling.cpp
extern const std::string_view kCreateBrowserProof;
extern const std::string_view kCreateScheduledJobs;
extern const std::string_view kAccountUsageWindowsColumns;
extern const std::string_view kCreateAccountUsageWindowsIndex;
extern const std::string_view kCreateAccountUsageWindows;
extern const std::string_view kCreateScheduledJobRuns;
extern const std::string_view kCreateScheduledJobRunsJobIndex;
extern const std::string_view kCreateScheduledJobRunsStartedIndex;
extern const std::string_view kCreateProjectTasks;
extern const std::string_view kCreateProjectTasksIndex;

// schema_task_sync.cpp
extern const std::string_view kCreateSharedTaskBoards;
extern const std::string_view kTaskSyncOutboxColumns;
extern const std::string_view kCreateTaskSyncOutboxIndex;
extern const std::string_view kTaskSyncInboxColumns;
extern const std::string_view kCreateTaskSyncInboxIndex;
extern const std::string_view kCreateTaskSyncJournal;
extern const std::string_view kCreateTaskSyncReconstructionState;
extern const std::string_view kCreateTaskSyncActorSequences;
extern const std::string_view kCreateTaskSyncDeviceKeys;
extern const std::string_view kCreateTaskSyncPendingRotations;

// schema_monitors.cpp
extern const std::string_view kCreateMonitorTables;
extern const std::string_view kCreateMonitorTelemetrySpans;

// schema_orchestration.cpp
extern const std::string_view kManagedSessionsColumns;
extern const std::string_view kCreateOrchestrationTables;
extern const std::string_view kCreateManagedSessionIndexes;
extern const std::string_view kCreateApprovalIndexes;
extern const std::string_view kCreateApprovalBindingIndex;
// One unfinished run per project key (the index, compared with the stored
// one), and no unfinished run without a key (the triggers).
extern const std::string_view kCreateProjectKeyIndex;
extern const std::string_view kCreateProjectKeyTriggers;

// schema_records.cpp
extern const std::string_view kCreateGitOperationRecords;
extern const std::string_view kCreateRetentionSweepIndexes;
extern const std::string_view kCreateApiLogBackfillIndexes;
extern const std::string_view kCreateGitOperationBackfillIndex;
extern const std::string_view kCreateGitOperationRepositoryIndex;
extern const std::string_view kCreateRecallTables;
extern const std::string_view kCreateRemoteTables;
extern const std::string_view kCreateLoopEvents;

}  // namespace qz::storage::schema
