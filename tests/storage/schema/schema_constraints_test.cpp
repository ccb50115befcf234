// The schema carries its own rules: closed state lists, non-blank ids, byte
// limits, partial unique "one active owner" indexes, foreign keys and the
// project-key triggers. Each case runs on a freshly opened file inside a
// savepoint that is rolled back afterwards, so the cases are independent.
#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::open_main;
using testing::query_rows;
using testing::TempDir;
using ::testing::ElementsAre;

// Rows that the cases build on.
constexpr std::string_view kFixture = R"sql(
INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s1', 'one', '/p', 'idle', 't');
INSERT INTO changelog_entries (id, session_id, timestamp, headline, description) VALUES ('e1', 's1', 't', 'h', 'd');
INSERT INTO changelog_captures (id, nonce, entry_id, session_id, implementation_evidence, user_prompt,
                                assistant_summary, session_mode, created_at)
  VALUES ('c1', 'n', 'e1', 's1', 'ev', 'prompt', 'summary', 'code', 't');
INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key,
                           target_provider, phase, status)
  VALUES ('h1', 's1', '/w', '/w', 'codex', 'preparing', 'active');
INSERT INTO merge_handover_runs (run_id, source_session_id, target_session_id, project_path, project_path_key,
    source_worktree_path, source_worktree_key, source_branch, base_branch, source_agent_id, expected_base_head,
    artifact_commit_sha, artifact_relative_path, stage, status)
  VALUES ('m1', 's1', 't1', '/p', '/pk', '/wt', '/wk', 'feature', 'main', 'codex', 'h0', 'a0', 'handover.md',
          'merge-pending', 'active');
INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id,
    project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch,
    intent, status, payload_json, created_at, updated_at)
  VALUES ('mi1', 1, 1, 's1', 's1', '/p', '/pk', '/wt', '/wk', 'feature', 'main', 'finish_branch', 'active',
          '{"runId":"mi1"}', 't', 't');
INSERT INTO loop_runs (id, project_path, session_id, status, data_json, created_at, updated_at)
  VALUES ('l1', '/p', 's1', 'running', '{}', 1, 1);
INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
  VALUES ('tr1', 's1', '/p', '/p', 3, 'running', 1);
INSERT INTO team_run_control (run_id, created_at, updated_at) VALUES ('tr1', 1, 1);
INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode,
                              status, started_at)
  VALUES ('turn1', 'tr1', 's1', 'lead', 'unknown', 'lead', 'm', 'high', 'code', 'active', 1);
INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, updated_at)
  VALUES ('or1', '/p', '/p', 'goal', '{}', 'running', 1, 1);
INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at)
  VALUES ('sa1', 'or1', 'n1', 1, 'running', 1, 1);
INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, binding_key, request_hash, kind, prompt, requested_at)
  VALUES ('ap1', 'or1', 'n1', 1, 'bind', 'hash', 'command', 'run it?', 1);
INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, binding_key,
                                              execution_id, status, created_at)
  VALUES ('hash', 'ap1', 'or1', 'n1', 1, 'bind', 'x1', 'reserved', 1);
INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at)
  VALUES ('ms1', 'or1', 'n1', 1, 'agent_turn', 1);
INSERT INTO shared_task_boards (shared_project_id, board_path, role, state, created_at, updated_at)
  VALUES ('b1', '/board', 'owner', 'active', 1, 1);
INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence,
    membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature,
    state, created_at, updated_at)
  VALUES ('op1', 'b1', 'd1', 1, 1, 1, 2, 'task.create', 'c', 'ch', 'sig', 'pending', 1, 1);
INSERT INTO task_sync_inbox (shared_project_id, server_sequence, operation_id, actor_device_id, actor_sequence,
    membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature,
    state, received_at)
  VALUES ('b1', 1, 'op9', 'd2', 1, 1, 1, 2, 'task.assets.set', 'c', 'ch', 'sig', 'pending', 1);
INSERT INTO monitor_findings (id, project_path, source_id, fingerprint, title, first_seen, last_seen,
                              created_at, updated_at)
  VALUES ('f1', '/p', 'src', 'fp', 'boom', 1, 1, 1, 1);
INSERT INTO recall_vaults (project_path, vault_path, is_meta, created_at) VALUES ('/p', '/p/.recall', 0, 't');
INSERT INTO recall_notes (vault_id, note_id, type, title, discovered_at, last_verified_at, file_path, body_hash)
  VALUES (1, 'n-1', 'gotcha', 'Title', 't', 't', 'a.md', 'h');
)sql";

// One row of the table is one attempt to break or to satisfy a rule, run against the rows of
// kFixture. The fields are filled by position, so their order is part of the table's format: what
// and sql have the same type, and swapping them would compile and then run the label as SQL. The
// pointers refer to string literals, which live as long as the program, so the struct owns
// nothing.
struct ConstraintCase {
  // Attached to failures through SCOPED_TRACE. The message for a wrongly accepted statement is the
  // same text for each row, so this label is what identifies the case and should stay distinct.
  // The part before the colon names the group of tables, the rest the single thing being tested.
  const char* what;
  // May hold several statements separated by semicolons, run as one batch that stops at the first
  // failure. The case that moves a finished run without a key back to 'running' uses this: it
  // inserts 'or2' as failed and then updates it. The benchmark rows come from a macro that turns
  // its number arguments into text, so -1 appears in the SQL just as written.
  const char* sql;
  // Accepted rows mark the near side of a rule whose far side is a refused row. For handover runs,
  // 'h2' is refused when it shares only the session s1 with the active run, refused when it shares
  // only the workspace /w, and accepted when it shares both but is completed. Without that last
  // row, an index covering finished runs too would go unnoticed.
  bool accepted;
};

// Inserts of benchmark samples differ only in the tested values.
#define QZ_BENCHMARK_ROW(multiplier, shape, accepted, total, elapsed, turns, tokens, unknown)                      \
  "INSERT INTO team_economic_benchmarks (id, cohort_id, workload_fingerprint, committed_diff_fingerprint, "       \
  "multiplier, workload_shape, accepted_criteria, total_criteria, elapsed_ms, model_turns, known_tokens, "       \
  "unknown_usage_turns, created_at) VALUES ('b', 'c', 'w', 'd', " #multiplier ", '" shape "', " #accepted ", " \
  #total ", " #elapsed ", " #turns ", " #tokens ", " #unknown ", 1)"

// Byte limits are hit exactly with hex(zeroblob(n)), which yields 2n characters: 4194304 gives
// 8388608, and one appended 'x' goes over. The accented case starts from 4194305 zero bytes and
// replaces each '00' with a two-byte letter, giving 4194305 characters but 8388610 bytes, so a
// limit counted in characters would let it through. The JSON payload has 262144 digits plus the 8
// characters around them. Updates of fixture rows carry no WHERE, since the fixture has one row
// per table.
const ConstraintCase kConstraintCases[] = {
    // Handover lineage: non-blank ids and an 8 MiB byte limit on the checkpoint.
    {"lineage: blank target id",
     "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, checkpoint_content) "
     "VALUES ('   ', 's', 'codex', 'x')", false},
    {"lineage: checkpoint of exactly 8388608 bytes",
     "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, checkpoint_content) "
     "VALUES ('t', 's', 'codex', hex(zeroblob(4194304)))", true},
    {"lineage: checkpoint of 8388609 bytes",
     "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, checkpoint_content) "
     "VALUES ('t', 's', 'codex', hex(zeroblob(4194304)) || 'x')", false},
    {"lineage: fewer characters than the limit but more bytes",
     "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, checkpoint_content) "
     "VALUES ('t', 's', 'codex', replace(hex(zeroblob(4194305)), '00', 'é'))", false},
    // Handover runs: closed lists, snapshot limit, one active run per source and workspace.
    {"handover: snapshot of exactly 524288 bytes",
     "UPDATE handover_runs SET recovery_snapshot = hex(zeroblob(262144))", true},
    {"handover: snapshot of 524289 bytes",
     "UPDATE handover_runs SET recovery_snapshot = hex(zeroblob(262144)) || 'x'", false},
    {"handover: provider grok", "UPDATE handover_runs SET target_provider = 'grok'", true},
    {"handover: unknown provider", "UPDATE handover_runs SET target_provider = 'gemini'", false},
    {"handover: unknown phase", "UPDATE handover_runs SET phase = 'done'", false},
    {"handover: blank branch", "UPDATE handover_runs SET source_branch = '  '", false},
    {"handover: second active run of the same source session",
     "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
     "target_provider, phase, status) VALUES ('h2', 's1', '/other', '/other', 'codex', 'preparing', 'active')",
     false},
    {"handover: second active run of the same workspace",
     "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
     "target_provider, phase, status) VALUES ('h2', 's2', '/w', '/w', 'codex', 'preparing', 'active')", false},
    {"handover: completed run beside the active one",
     "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
     "target_provider, phase, status) VALUES ('h2', 's1', '/w', '/w', 'codex', 'target_owned', 'completed')",
     true},
    // Merge handover runs: the table checks tie stage, status, merge sha and payloads together.
    {"merge handover: merge sha while merge-pending", "UPDATE merge_handover_runs SET merge_sha = 'abc'", false},
    {"merge handover: later stage without merge sha", "UPDATE merge_handover_runs SET stage = 'create-target'",
     false},
    {"merge handover: later stage with merge sha",
     "UPDATE merge_handover_runs SET stage = 'create-target', merge_sha = 'abc'", true},
    {"merge handover: completed status before the completed stage",
     "UPDATE merge_handover_runs SET stage = 'create-target', merge_sha = 'abc', status = 'completed'", false},
    {"merge handover: active run in the completed stage",
     "UPDATE merge_handover_runs SET stage = 'completed', merge_sha = 'abc'", false},
    {"merge handover: error on a run that has not failed", "UPDATE merge_handover_runs SET last_error = 'x'",
     false},
    {"merge handover: seed snapshot outside seed-target",
     "UPDATE merge_handover_runs SET seed_restore_snapshot = '{}'", false},
    {"merge handover: seed snapshot over 65536 bytes",
     "UPDATE merge_handover_runs SET stage = 'seed-target', merge_sha = 'abc', "
     "seed_restore_snapshot = hex(zeroblob(32768)) || 'x'", false},
    {"merge handover: error over 16384 bytes",
     "UPDATE merge_handover_runs SET status = 'failed', last_error = hex(zeroblob(8192)) || 'x'", false},
    {"merge handover: source equals target", "UPDATE merge_handover_runs SET target_session_id = 's1'", false},
    {"merge handover: base branch equals source branch", "UPDATE merge_handover_runs SET base_branch = 'feature'",
     false},
    {"merge handover: worktree key equals project key", "UPDATE merge_handover_runs SET source_worktree_key = '/pk'",
     false},
    {"merge handover: agent grok", "UPDATE merge_handover_runs SET source_agent_id = 'grok'", true},
    {"merge handover: unknown agent", "UPDATE merge_handover_runs SET source_agent_id = 'gemini'", false},
    // Merge integration runs: a bounded JSON object payload, version 1, revisions from 1.
    {"merge integration: payload not JSON", "UPDATE merge_integration_runs SET payload_json = 'nope'", false},
    {"merge integration: payload is an array", "UPDATE merge_integration_runs SET payload_json = '[1]'", false},
    {"merge integration: payload over 262144 bytes",
     "UPDATE merge_integration_runs SET payload_json = '{\"a\":\"' || hex(zeroblob(131072)) || '\"}'", false},
    {"merge integration: schema version 2", "UPDATE merge_integration_runs SET schema_version = 2", false},
    {"merge integration: revision 0", "UPDATE merge_integration_runs SET revision = 0", false},
    {"merge integration: unknown intent", "UPDATE merge_integration_runs SET intent = 'rebase'", false},
    {"merge integration: blank update time", "UPDATE merge_integration_runs SET updated_at = ' '", false},
    {"merge integration: force release with another outcome",
     "INSERT INTO merge_integration_force_releases (run_id, prior_revision, prior_status, prior_row_json, outcome, "
     "released_at) VALUES ('mi1', 1, 'active', '{}', 'failed', 't')", false},
    {"merge integration: quarantined row with every copied column NULL",
     "INSERT INTO merge_integration_runs_quarantine (run_id, quarantined_at, quarantine_reason) "
     "VALUES ('mi1', 't', 'undecodable')", true},
    // Loop runs: one live run per session.
    {"loop runs: second live run of a session",
     "INSERT INTO loop_runs (id, project_path, session_id, status, data_json, created_at, updated_at) "
     "VALUES ('l2', '/p', 's1', 'waiting_quota', '{}', 1, 1)", false},
    {"loop runs: finished runs beside the live one",
     "INSERT INTO loop_runs (id, project_path, session_id, status, data_json, created_at, updated_at) "
     "VALUES ('l2', '/p', 's1', 'completed', '{}', 1, 1), ('l3', '/p', 's1', 'failed', '{}', 1, 1)", true},
    // Team tables: closed lists, one active turn per provider turn id, runs own their rows.
    {"team: second active root turn of a member",
     "INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode, "
     "status, started_at) VALUES ('turn2', 'tr1', 's1', 'lead', 'unknown', 'lead', 'm', 'high', 'code', 'active', 2)",
     false},
    {"team: native child turn beside the root turn",
     "INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, turn_kind, "
     "model, effort, mode, rework, status, started_at) VALUES ('turn2', 'tr1', 's1', 'child-1', 'lead', 'unknown', "
     "'native_child', 'm', 'high', 'code', 1, 'active', 2)", true},
    {"team: member role observer", "UPDATE team_turn_ledger SET member_role = 'observer'", false},
    {"team: rework 2", "UPDATE team_turn_ledger SET rework = 2", false},
    {"team: turn status cancelled", "UPDATE team_turn_ledger SET status = 'cancelled'", false},
    {"team: admission paused", "UPDATE team_run_control SET admission_state = 'paused'", false},
    {"team: base state stale", "UPDATE team_run_control SET base_state = 'stale'", false},
    {"team: lease state pending",
     "INSERT INTO team_write_leases (run_id, session_id, assignment_generation, base_generation, state) "
     "VALUES ('tr1', 's1', 1, 1, 'pending')", false},
    {"team: verification job state failed",
     "INSERT INTO team_verification_jobs (fingerprint, policy_version, head_sha, owner_run_id, owner_wave, "
     "verifier_session_id, state, created_at, updated_at) VALUES ('fp', 'v1', 'h', 'tr1', 0, 's1', 'failed', 1, 1)",
     false},
    {"team: member of an unknown run",
     "INSERT INTO team_members (id, run_id, session_id, slot, role, status, created_at) "
     "VALUES ('mem', 'nope', 's1', 0, 'lead', 'idle', 1)", false},
    {"team: valid benchmark sample", QZ_BENCHMARK_ROW(3, "parallel", 2, 3, 10, 4, 100, 0), true},
    {"team: benchmark multiplier 2", QZ_BENCHMARK_ROW(2, "parallel", 2, 3, 10, 4, 100, 0), false},
    {"team: benchmark shape unknown", QZ_BENCHMARK_ROW(3, "unknown", 2, 3, 10, 4, 100, 0), false},
    {"team: benchmark without criteria", QZ_BENCHMARK_ROW(3, "serial", 0, 0, 10, 4, 100, 0), false},
    {"team: benchmark without elapsed time", QZ_BENCHMARK_ROW(3, "serial", 2, 3, 0, 4, 100, 0), false},
    {"team: benchmark without model turns", QZ_BENCHMARK_ROW(3, "serial", 2, 3, 10, 0, 100, 0), false},
    {"team: benchmark without known tokens", QZ_BENCHMARK_ROW(3, "serial", 2, 3, 10, 4, 0, 0), false},
    {"team: benchmark with a negative count", QZ_BENCHMARK_ROW(3, "serial", 2, 3, 10, 4, 100, -1), false},
    // Orchestration: project-key triggers and index, managed sessions, approvals, executions, checks.
    {"orchestration: unfinished run without a project key",
     "INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, updated_at) "
     "VALUES ('or2', '/q', 'g', '{}', 'queued', 1, 1)", false},
    {"orchestration: unfinished run with a blank project key",
     "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
     "updated_at) VALUES ('or2', '/q', '  ', 'g', '{}', 'queued', 1, 1)", false},
    {"orchestration: finished run without a project key",
     "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
     "updated_at) VALUES ('or2', '/q', '', 'g', '{}', 'succeeded', 1, 1)", true},
    {"orchestration: finished keyless run moved back to running",
     "INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, updated_at) "
     "VALUES ('or2', '/q', 'g', '{}', 'failed', 1, 1); UPDATE orchestration_runs SET status = 'running' "
     "WHERE id = 'or2'", false},
    {"orchestration: second unfinished run of a project key",
     "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
     "updated_at) VALUES ('or2', '/p', '/p', 'g', '{}', 'paused', 1, 1)", false},
    {"orchestration: finished run beside the unfinished one",
     "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
     "updated_at) VALUES ('or2', '/p', '/p', 'g', '{}', 'cancelled', 1, 1)", true},
    {"orchestration: unknown run status", "UPDATE orchestration_runs SET status = 'done'", false},
    {"orchestration: plan that is not JSON", "UPDATE orchestration_runs SET plan_json = '{'", false},
    {"orchestration: second unsettled managed session of an attempt and purpose",
     "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
     "VALUES ('ms2', 'or1', 'n1', 1, 'agent_turn', 2)", false},
    {"orchestration: new managed session once the first is settled",
     "UPDATE orchestration_managed_sessions SET settled_at = 5; "
     "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
     "VALUES ('ms2', 'or1', 'n1', 1, 'agent_turn', 2)", true},
    {"orchestration: unknown managed session purpose",
     "UPDATE orchestration_managed_sessions SET purpose = 'review'", false},
    {"orchestration: second approval of the same binding and request",
     "INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, binding_key, request_hash, kind, prompt, "
     "requested_at) VALUES ('ap2', 'or1', 'n1', 1, 'bind', 'hash', 'command', 'again?', 2)", false},
    {"orchestration: approvals without a binding are not limited",
     "INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, requested_at) "
     "VALUES ('ap2', 'or1', 'n1', 1, 'command', 'a', 2), ('ap3', 'or1', 'n1', 1, 'command', 'b', 3)", true},
    {"orchestration: second execution of an approval",
     "INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
     "binding_key, execution_id, status, created_at) VALUES ('hash2', 'ap1', 'or1', 'n1', 1, 'bind', 'x2', "
     "'reserved', 2)", false},
    {"orchestration: event with sequence 0",
     "INSERT INTO orchestration_events (run_id, seq, event_type, created_at) VALUES ('or1', 0, 'run.created', 1)",
     false},
    {"orchestration: attempt number 0",
     "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
     "VALUES ('sa2', 'or1', 'n2', 0, 'pending', 1, 1)", false},
    {"orchestration: negative token count", "UPDATE orchestration_step_attempts SET input_tokens = -1", false},
    {"orchestration: attestation of an unknown attempt",
     "INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, output_json, "
     "cost_usd, input_tokens, output_tokens, created_at) VALUES ('or1', 'n9', 1, 'z', '{}', 0, 0, 0, 1)", false},
    // Shared task boards and task sync.
    {"task sync: outbox operation class outside the eight", "UPDATE task_sync_outbox SET operation_class = 'task.move'",
     false},
    {"task sync: inbox operation class outside the eight", "UPDATE task_sync_inbox SET operation_class = 'task.move'",
     false},
    {"task sync: outbox sequence reused by a device",
     "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
     "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, "
     "state, created_at, updated_at) VALUES ('op2', 'b1', 'd1', 1, 1, 1, 2, 'task.delete', 'c', 'ch', 'sig', "
     "'pending', 1, 1)", false},
    {"task sync: inbox operation id under another server sequence",
     "INSERT INTO task_sync_inbox (shared_project_id, server_sequence, operation_id, actor_device_id, "
     "actor_sequence, membership_generation, key_epoch, schema_version, operation_class, ciphertext, "
     "ciphertext_hash, signature, state, received_at) VALUES ('b1', 2, 'op9', 'd2', 2, 1, 1, 2, 'task.create', 'c', "
     "'ch', 'sig', 'pending', 1)", false},
    {"task sync: two bindings of one board folder",
     "INSERT INTO shared_task_boards (shared_project_id, board_path, role, state, created_at, updated_at) "
     "VALUES ('b2', '/board', 'editor', 'active', 1, 1)", false},
    {"task sync: unknown board role", "UPDATE shared_task_boards SET role = 'viewer'", false},
    {"task sync: unknown binding state", "UPDATE shared_task_boards SET state = 'gone'", false},
    // API log, changelog captures, monitors, recall, duo.
    {"api log: unknown correlation kind",
     "INSERT INTO api_logs (id, timestamp, provider, model, session_id, correlation_kind) "
     "VALUES ('x', 't', 'p', 'm', 's', 'user')", false},
    {"api log: unknown outcome",
     "INSERT INTO api_logs (id, timestamp, provider, model, session_id, outcome) VALUES ('x', 't', 'p', 'm', 's', 'meh')",
     false},
    {"api log: unknown billing",
     "INSERT INTO api_logs (id, timestamp, provider, model, session_id, billing) VALUES ('x', 't', 'p', 'm', 's', 'free')",
     false},
    {"api log: cost known flag 2",
     "INSERT INTO api_logs (id, timestamp, provider, model, session_id, cost_usd_known) "
     "VALUES ('x', 't', 'p', 'm', 's', 2)", false},
    {"changelog capture: unknown state", "UPDATE changelog_captures SET state = 'done'", false},
    {"changelog capture: second capture of an entry",
     "INSERT INTO changelog_captures (id, nonce, entry_id, session_id, implementation_evidence, user_prompt, "
     "assistant_summary, session_mode, created_at) VALUES ('c2', 'n', 'e1', 's1', 'ev', 'p', 's', 'code', 't')",
     false},
    {"monitor: second finding of a fingerprint",
     "INSERT INTO monitor_findings (id, project_path, source_id, fingerprint, title, first_seen, last_seen, "
     "created_at, updated_at) VALUES ('f2', '/p', 'src2', 'fp', 'again', 2, 2, 2, 2)", false},
    {"recall: second ordinary vault of a project",
     "INSERT INTO recall_vaults (project_path, vault_path, is_meta, created_at) VALUES ('/p', '/p/other', 0, 't')",
     false},
    {"recall: meta-vault beside the vault",
     "INSERT INTO recall_vaults (project_path, vault_path, is_meta, created_at) VALUES ('/p', '/p/meta', 1, 't')",
     true},
    {"recall: same note id twice in a vault",
     "INSERT INTO recall_notes (vault_id, note_id, type, title, discovered_at, last_verified_at, file_path, body_hash) "
     "VALUES (1, 'n-1', 'gotcha', 'Again', 't', 't', 'b.md', 'h')", false},
    {"duo: event of an unknown run",
     "INSERT INTO duo_events (id, run_id, ts, kind, actor, payload_json) VALUES ('de', 'nope', 1, 'k', 'a', '{}')",
     false},
};

#undef QZ_BENCHMARK_ROW

// Drives the whole table in one pass over a single connection. The fixture goes in once; each case
// then opens a savepoint, runs its SQL, judges the outcome and undoes what it did. Expectations
// inside the loop are non-fatal, so one wrong rule does not hide the cases after it. A new rule
// needs a new table row, and a new fixture row only if the rule depends on an owner that is not
// there yet.
TEST(SchemaConstraints, RefuseWhatTheyMust) {
  // Declared before the database so that it is destroyed after it: locals go in reverse order, and
  // the database is closed while the directory object still exists.
  TempDir dir;
  Database db = open_main(dir.db_path());
  // The savepoints belong to the connection, so the fixture, the cases and the rollbacks all have
  // to run inside this one callback. The callback returns Result<void>, which rules out ASSERT
  // macros inside it, as they expand to a return without a value; the fatal check therefore sits
  // outside, on the result of the whole call.
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // Loaded before the first savepoint, so rolling a case back never removes it.
                  // The rows go in owners first, for example session, then changelog entry, then
                  // capture. Many refused cases depend on a fixture row being there to collide
                  // with: the second active handover run is wrong only because 'h1' is active.
                  // Changing a key or status here can therefore turn a refusal into an acceptance
                  // far down the table.
                  exec(c, kFixture);
                  for (const ConstraintCase& test_case : kConstraintCases) {
                    // Lasts for one turn of the loop, so a failure is reported with the label of
                    // its own case and of no other.
                    SCOPED_TRACE(test_case.what);
                    // The same name is used again for each case, which works because the previous
                    // savepoint has been released by then.
                    exec(c, "SAVEPOINT constraint_case");
                    // The outcome is kept instead of being checked at once, because a failure is
                    // the expected result for most of the table. When a later statement of a batch
                    // is refused, the earlier ones have still taken effect; the rollback at the
                    // end of the turn removes them.
                    auto outcome = c.execute_batch(test_case.sql);
                    if (test_case.accepted) {
                      // The message after << is evaluated only when the expectation fails, so
                      // error() is not called on a successful outcome.
                      EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
                    } else if (outcome.has_value()) {
                      // Reports without leaving the loop body, so the rollback below still runs
                      // and the row that slipped in cannot disturb the next case.
                      ADD_FAILURE() << "accepted, but must be refused";
                    } else {
                      // Refused by a constraint, not by a mistake in the statement.
                      EXPECT_TRUE(outcome.error().is_constraint()) << outcome.error().message;
                    }
                    // Both statements are needed. ROLLBACK TO undoes the changes but leaves the
                    // savepoint open, and RELEASE then removes it. Without the RELEASE each case
                    // would be nested inside the one before; with RELEASE alone, accepted rows
                    // would stay and, for instance, the completed run 'h2' would then occupy an id
                    // that a later case may want. It runs on both paths, accepted and refused.
                    exec(c, "ROLLBACK TO constraint_case; RELEASE constraint_case");
                  }
                  return {};
                }).has_value());
}

// The table test only asks whether a statement is refused by a constraint. This one pins the
// wording as well, because the trigger supplies its own message and callers see it behind the
// context added on the way out. The run is 'running' and gives no project key, which is the
// combination the trigger refuses.
TEST(SchemaConstraints, ProjectKeyTriggerNamesItsRule) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  auto refused = db.with_connection([](Connection& c) -> Result<void> {
    // with_context puts its sentence in front of the error, and QZ_TRY_VOID hands the failure to
    // the caller of the callback. The expected text shows the layers in order: 'Database error: '
    // from display(), then 'Insert run failed: ' from here, then the trigger's sentence.
    QZ_TRY_VOID(with_context(c.execute("INSERT INTO orchestration_runs (id, project_path, objective, plan_json, "
                                       "status, created_at, updated_at) VALUES ('r', '/p', 'g', '{}', 'running', 1, 1)"),
                             "Insert run failed: "));
    return {};
  });
  // Fatal, because the next line reads error(), which is only there if the insert was refused.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Database error: Insert run failed: nonterminal orchestration requires project_key");
}

// Foreign keys are on for the connection: deleting an owner deletes what
// hangs off it, and only that.
TEST(SchemaConstraints, DeletesCascadeThroughOwners) {
  // Deletes owners in two rounds and counts what is left after each. Three fates are told apart:
  // rows that vanish with their owner, rows that stay untouched, and rows that stay but have their
  // link to the owner set to NULL. The expected strings therefore mix zeros and ones on purpose,
  // and a 1 is as much a rule of the schema as a 0.
  TempDir dir;
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // The fixture supplies the chains that run deeper than one step, such as session
                  // to changelog entry to capture, so the deletes below are tested through more
                  // than direct children.
                  exec(c, kFixture);
                  // First completes the set with one row in each table the fixture leaves out,
                  // then deletes the owners. The order matters twice: the orchestration run must
                  // be linked to 'd1' before that definition is deleted, or its NULL link would
                  // prove nothing, and the harvest must point at note 1 while that note still
                  // exists. It is read only after the second round.
                  exec(c, R"sql(
    INSERT INTO session_settings (session_id) VALUES ('s1');
    INSERT INTO terminal_instances (id, session_id, name, created_at) VALUES ('ti', 's1', 'sh', 't');
    INSERT INTO session_digests (session_id, digest, updated_at) VALUES ('s1', 'd', 't');
    INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('sm', 's1', 'user', 'x', 't');
    INSERT INTO api_logs (id, timestamp, provider, model, session_id) VALUES ('al', 't', 'p', 'm', 's1');
    INSERT INTO codex_compaction_failed (session_id, marked_at) VALUES ('s1', 't');
    INSERT INTO team_verification_jobs (fingerprint, policy_version, head_sha, owner_run_id, owner_wave,
      verifier_session_id, state, created_at, updated_at) VALUES ('fp', 'v', 'h', 'tr1', 0, 's1', 'reserved', 1, 1);
    INSERT INTO orchestration_definitions (id, name, plan_json, created_at, updated_at) VALUES ('d1', 'n', '{}', 1, 1);
    UPDATE orchestration_runs SET definition_id = 'd1';
    INSERT INTO recall_harvests (project_path, occurred_at, note_id) VALUES ('/p', 't', 1);
    INSERT INTO recall_note_tags (note_id, tag) VALUES (1, 'x');
    DELETE FROM sessions;
    DELETE FROM team_runs;
    DELETE FROM orchestration_definitions;
  )sql");
                  // The counts are glued into one string, with spaces between groups, so a single
                  // comparison covers all twelve. Each table holds at most one row here, which
                  // keeps every count to one digit. For orchestration_runs only rows with a NULL
                  // definition are counted: a plain count would be 1 whether or not the link had
                  // been cleared.
                  auto counts = query_rows(c, R"sql(SELECT
      (SELECT COUNT(*) FROM session_settings) || (SELECT COUNT(*) FROM terminal_instances) ||
      (SELECT COUNT(*) FROM changelog_entries) || (SELECT COUNT(*) FROM changelog_captures) ||
      (SELECT COUNT(*) FROM session_digests) || (SELECT COUNT(*) FROM session_messages) || ' ' ||
      (SELECT COUNT(*) FROM api_logs) || (SELECT COUNT(*) FROM codex_compaction_failed) || ' ' ||
      (SELECT COUNT(*) FROM team_run_control) || (SELECT COUNT(*) FROM team_turn_ledger) ||
      (SELECT COUNT(*) FROM team_verification_jobs) || ' ' ||
      (SELECT COUNT(*) FROM orchestration_runs WHERE definition_id IS NULL))sql");
                  // Six zeros for the tables owned by the session, down to captures, which hang on
                  // the changelog entry. The next '11' says that the API log and the compaction
                  // mark outlive the session. In '001' the control row and the ledger go with the
                  // team run, but the verification job stays. The last 1 is the run that lost its
                  // definition and was kept.
                  EXPECT_THAT(counts, ElementsAre("000000 11 001 1"));
                  // The second round deletes the orchestration run that survived the first, and
                  // the vault. Both had to wait, since the checks above still needed the run, and
                  // the note under the vault had to stay linked to the harvest until now.
                  exec(c, "DELETE FROM orchestration_runs; DELETE FROM recall_vaults");
                  // Read as '000 1 00 1'. Attempts, approvals and command executions disappear
                  // with the run, whereas the managed session stays behind. Notes and their tags
                  // go with the vault, two steps for the tags. The harvest remains with its
                  // note_id cleared, so the harvest count of a project does not drop when its
                  // vault is deleted; the WHERE proves that the link was cleared and not left
                  // pointing at a deleted note.
                  EXPECT_THAT(query_rows(c, R"sql(SELECT
      (SELECT COUNT(*) FROM orchestration_step_attempts) || (SELECT COUNT(*) FROM orchestration_approvals) ||
      (SELECT COUNT(*) FROM orchestration_command_executions) || ' ' ||
      (SELECT COUNT(*) FROM orchestration_managed_sessions) || ' ' ||
      (SELECT COUNT(*) FROM recall_notes) || (SELECT COUNT(*) FROM recall_note_tags) || ' ' ||
      (SELECT COUNT(*) FROM recall_harvests WHERE note_id IS NULL))sql"),
                              ElementsAre("000 1 00 1"));
                  return {};
                }).has_value());
}

// The full-text table folds diacritics, as its tokenizer is configured to.
TEST(SchemaConstraints, RecallFullTextIgnoresDiacritics) {
  // Checks the tokenizer setting through a search, as a plain read of the row would show the text
  // with its accents whatever the setting.
  TempDir dir;
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // Writes straight to the full-text table with a rowid of its own choosing, so no
                  // vault or note is needed. The 7 is simply a value that the search must return;
                  // an empty table would otherwise have started at 1.
                  exec(c, "INSERT INTO recall_notes_fts (rowid, title, body) VALUES (7, 'Café crème', 'déjà vu')");
                  // Words separated by a space must all match, though not in the same column:
                  // 'cafe' is found in the title and 'deja' in the body. Both have lost their
                  // accents in the query, so the row appears only if the stored words were folded
                  // too. If folding were switched off, the result would be empty.
                  EXPECT_THAT(query_rows(c, "SELECT rowid FROM recall_notes_fts WHERE recall_notes_fts MATCH 'cafe deja'"),
                              ElementsAre("7"));
                  return {};
                }).has_value());
}

}  // namespace
}  // namespace qz::storage
