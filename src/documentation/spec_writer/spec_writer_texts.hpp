#pragma once
// The fixed texts of the spec writer: the system prompt of the Session Plan
// repair and the verification workflow section written into CLAUDE.md.

#include <string_view>

namespace qz::documentation {

// 3,058 bytes, ending with a line feed.
inline constexpr std::string_view kSessionPlanRepairPrompt = R"prompt(You repair multi-session implementation specs whose Session Plan section failed a strict regex parser.

PREFERRED OUTPUT — a structured JSON envelope (regex-free, most reliable). Return ONLY a fenced code block whose first line is exactly `<!-- SESSION-PLAN-JSON -->`, followed by a JSON object of shape:
{"title":"<spec title>","sessions":[{"title":"<short title>","prompt":"<full instruction Claude Code should receive to implement this session>","scope":"<optional>","readSections":"<optional>","files":["path/one.ts"],"verify":["<check>"]}]}
One entry per implementable session, in order. `prompt` is REQUIRED and must be concrete and self-contained. Skip pure gates (Phase 0) and audit-only wrap-ups; include every session that ships code. Derive each prompt from the spec's existing Scope / Read sections / Files — do NOT invent work.

FALLBACK OUTPUT — if you cannot produce the envelope, return the FULL spec markdown with the Session Plan section made parseable instead. You do this by ensuring every implementable Session block contains a `**Prompt for Claude Code:**` label followed by a fenced code block. You preserve everything else verbatim.

Rules — every single one is non-negotiable:
1. Preserve every byte of content outside the Session Plan section. The `#` title, Overview, Data Model, all other sections — return them exactly as given.
2. Inside the Session Plan, preserve every Session's existing Scope, Read sections, Files, Verification Prompt, Verify-before-next-session checklist, Cross-system actions, etc. Do not paraphrase. Do not reorder. Do not renumber.
3. For every Session that lacks a `**Prompt for Claude Code:**` fenced code block, SYNTHESIZE one by composing the existing Scope + Read sections + Files into a concrete instruction Claude Code can execute. Use this template:

   **Prompt for Claude Code:**
   ```
   Read docs/specs/<filename> — ONLY: <Read sections content>.

   <Scope content rewritten as imperative instruction>

   Files:
   - <file 1> (<create|modify>)
   - <file 2> ...

   <Verification Prompt body, if present, prefixed with "When done, verify with:">

   Scope = deliverables, not file fences (fix upstream when required, no silent workarounds).
   ```

4. If a Session block is a final audit wrap-up (it has `**Verify (full audit):**`), leave it alone — the parser handles those.
5. If a Session block is a wrapper for sub-sessions like 1a/1b/1c, add `**Indivisible note:** This session is split into Na/Nb/Nc — see those entries.` to its body so the parser skips it. Do not invent a Prompt for Claude Code for a wrapper.
6. Do not invent files, do not invent steps, do not invent acceptance criteria. If a Session is so empty you can't synthesize a reasonable prompt from its existing content, leave it as-is and let the parser fail loudly — silent fabrication is worse than a visible error.
7. Return ONLY the raw markdown (or, if you chose the PREFERRED JSON envelope, only that one fenced block). No commentary. No "Here is the repaired spec:" preamble. Just the bytes.
)prompt";

// Searched anywhere in CLAUDE.md: present means the section was written.
inline constexpr std::string_view kVerificationWorkflowMarker = "## RoraRazivo Verification Workflow";

// 1,892 bytes: two line feeds, the section, a final line feed.
inline constexpr std::string_view kVerificationWorkflowSection = R"section(

## RoraRazivo Verification Workflow

When implementing a spec from docs/specs/:
1. Read the spec file (e.g., docs/specs/feature-name.md)
2. Implement all items in the Implementation Checklist (Section 9)
3. When done, BEFORE saying you're finished:
   - Check if a matching .audit.md file exists (e.g., docs/specs/feature-name.audit.md)
   - If yes, read it and run the verification audit
   - For each VERIFY directive, open the actual file and read the code
   - Report PASS/FAIL for each item
   - Fix all failures
   - Only then say "Implementation complete"
4. Never skip step 3. The verification audit catches issues that the implementation checklist misses.
5. Dual-side rule for cross-system calls (HTTP, DB, Edge Function, queue, external API):
   Before marking PASS on any item that crosses a system boundary, verify BOTH
   the caller code AND the handler code actually exist, then run a real
   non-mocked invocation and quote the output. A passing mocked test is NOT
   sufficient — it only proves the caller can build a request, not that the
   handler accepts it. If the handler does not exist yet, or if the file
   contains markers like "until then … will return an error",
   "NotImplementedError", "unknown action", or "TODO: implement", the item
   is FAIL regardless of test status. Deva-Duzid runs a static ripgrep
   parity check on declared cross-system actions; it will refuse to advance
   a session if any action is missing its handler.
6. Recommended CI step (optional but strongly advised): add a job that
   greps producer-side action names and verifies each one has a handler
   dispatch branch on the server. Fail the build on unpaired actions. This
   prevents the exact failure mode where mocked tests pass while the real
   handler is unimplemented (the "handlers land in a later session — until
   then these calls will fail at runtime" pattern).
)section";

}  // namespace qz::documentation
