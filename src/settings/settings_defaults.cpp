/*
 * Supplies the built-in values of the settings: quick commands, model prices, the changelog prompt
 * and two sets of documentation prompts. The functions take no input and share no state, so they
 * can be called in any order and from any thread. Those that return a container build a new one on
 * each call, which the caller may change without affecting later calls; the changelog prompt is
 * instead a view of static text. Both documentation sets use the same five keys, so a prompt
 * added, renamed or removed in one set has a counterpart to consider in the other.
 */
#include "settings/settings_defaults.hpp"

namespace qz::settings {

// The vector keeps the commands in the order written: Build, Test, Lint, Dev. Each one runs
// through pnpm and relies on the project's package.json having a script of that name, so in a
// project without a "lint" script the Lint command fails when it is run, not when the defaults are
// made.
std::vector<QuickCommand> default_quick_commands() {
  // Both strings of an entry are matched to QuickCommand by position, the short name first and the
  // command line second. Swapping them would still compile, because both are plain text.
  return {{"Build", "pnpm build"}, {"Test", "pnpm test"}, {"Lint", "pnpm lint"}, {"Dev", "pnpm dev"}};
}

// Keys are full model names, and a map look-up matches them exactly: "gpt-5.4" does not find
// "gpt-5.4-mini", and a name with a suffix that has no row here finds nothing. Some keys are the
// beginning of others, as "gemini-2.5-flash" is of "gemini-2.5-flash-lite". Code that matches by
// prefix therefore has to prefer the longest key, since the map's sorted order meets the shorter
// one first and would give the lite model the price of the larger one.
std::map<std::string, ModelPricing> default_model_pricing() {
  // The two numbers fill ModelPricing by position, and in each row the second is the larger, which
  // helps to spot a swapped pair. The order of the rows has no effect, as the map sorts by key. A
  // key written twice raises no compile error; just one of its rows survives.
  return {
      {"gpt-5.4-mini", {0.75, 4.5}},
      {"gpt-5.4", {2.5, 15}},
      {"gpt-5.5", {5, 30}},
      {"gemini-2.5-flash-lite", {0.1, 0.4}},
      {"gemini-2.5-flash", {0.15, 0.6}},
      {"gemini-3.1-flash-lite", {0.25, 1.5}},
      {"gemini-3.5-flash", {1.5, 9}},
      {"gemini-3.1-pro-preview", {1.25, 10}},
      {"claude-fable-5", {10, 50}},
      {"claude-opus-4-8", {5, 25}},
      {"claude-sonnet-5", {3, 15}},
      {"claude-sonnet-4-6", {3, 15}},
      {"claude-haiku-4-5", {1, 5}},
  };
}

// The prompt fixes the shape of the reply: one JSON object with five keys, whose category is one
// of eight words. Several rules are stated twice, once in the prose and once in the sample object
// at the end: the 80-character headline, the 2-4 sentences of the description, and the categories
// "plan" and "git". A change to one of these has to be made in both places, or the prompt
// contradicts itself. The sample's "\n" stays as two characters because JSON allows no raw line
// break inside a string.
std::string_view default_changelog_prompt() {
  // Fourteen lines; the "\n" in the last line is two characters, not a line break.
  static constexpr std::string_view kPrompt = R"qz(Summarize this coding session turn as a changelog entry. Return JSON only, markdown ONLY in the description field.

The "Authoritative implementation evidence" block (file list, per-file line counts, and diff excerpts when present) is the ONLY proof of completed code changes. The user request states intent and the assistant summary may be mistaken — never claim a change the evidence does not show.

Write for a reader scanning what each step accomplished:
- headline: one outcome-focused line (max 80 chars) naming the real subject of the change (component, feature, file area) — e.g. "Pin Gemini Flash for extraction and expand the 300-row limit", never "Update 4 files".
- description: 2-4 sentences on WHAT changed and WHY, grounded in the evidence and the user's request.
- technical_details: '• '-prefixed bullets, one discrete change each, naming real files/functions from the evidence (3-8 bullets).
- tools_summary: one short line counting the operations performed.

With NO verified file changes: describe only the investigation/planning that happened and what was concluded — restate it in your own words (do not echo the user's prompt verbatim), and use category "plan".
Use category "git" when the dominant work is version-control operations (committing, merging, pushing, branching, rebasing), and start the headline with the operation name (e.g. "Merge: ...", "Commit: ...").

Mandatory JSON response format: {"headline":"max 80 chars","description":"2-4 sentences in markdown","category":"feature|bugfix|refactor|docs|config|test|plan|git","technical_details":"• bullet\n• bullet","tools_summary":"e.g. 3 files edited, 2 bash commands"})qz";
  // The view points at a literal with static storage, so it stays valid for the whole run and
  // callers may hold it without copying. Its size counts bytes, not characters: the bullets and
  // long dashes take more than one byte each.
  return kPrompt;
}

// Each prompt follows one pattern: a paragraph naming the readers and what they must be able to
// do, a list of points to cover where they apply, and closing rules that forbid inventing what the
// evidence does not show. The list has eight points, except for "coding", which has nine. A new
// prompt should keep the evidence rule, as nothing in this function adds it to the text. Iteration
// follows the sorted keys, coding, configuration, deployment, end-user, operations, and not the
// order written here.
std::map<std::string, std::string> default_documentation_prompts() {
  // The raw literals keep every character between their delimiters, so a line break in the source
  // is a line break in the prompt, and indenting the continuation lines to match the code would
  // put those spaces into the text. The text starts right after the opening delimiter and stops
  // right before the closing one, which leaves no blank line at either end. Every call copies all
  // five texts into owned strings, so a caller that needs them often does better to keep the map.
  return {
      {"deployment",
       R"qz(Create publication-ready deployment and release documentation for release engineers, platform/DevOps teams, technical leads, and on-call responders. The reader must be able to build, release, verify and roll back the project confidently and repeatably, in every environment it ships to, without asking the original authors or guessing at steps that were only ever carried out by hand.

Organise the material around the release lifecycle, from a clean checkout on a fresh machine to a verified production rollout and its follow-up checks, using only what the transcript and project evidence show. Cover, where applicable:
- Scope, deployment targets, release cadence and the ownership of each environment and release step.
- Prerequisites: tools and their versions, access rights, credentials by name, and the required infrastructure.
- Reproducible build, packaging, versioning and signing steps with the exact commands or pipeline stages.
- The environment-by-environment release flow, including promotion gates, approvals and freeze windows.
- Numbered procedures with checkpoints that state what a successful step looks like and how long it takes.
- Readiness, smoke and health checks to run before, during and after a rollout, with their expected results.
- Rollback and recovery steps, the conditions that should trigger them and the data or state they cannot undo.
- Known failure modes, deployment risks, manual workarounds and open questions — each marked as observed or assumed.

Write in the imperative, keep every command copyable as written and state the exact output wherever a reader must judge whether a step worked. Separate verified facts from recommendations and mark unresolved or missing details explicitly — do not hide gaps behind general advice. Never invent commands, environments, versions, credentials, timings, owners or guarantees that the evidence does not show.)qz"},
      {"operations",
       R"qz(Create production-grade operations documentation for service owners, SRE/operations teams, on-call engineers, and support escalation staff working under time pressure. The reader must be able to keep the system healthy, recognise trouble early from the signals it gives and restore service safely at any hour, even without deep knowledge of the code or of the people who built it.

Organise the material as runbooks that start from what an operator actually sees on a dashboard, in an alert or in a user report and lead step by step to a confirmed recovery, using only what the transcript and project evidence show. Cover, where applicable:
- Service context: purpose, components, upstream and downstream dependencies, and the people or teams who own each part.
- The health model: signals, logs, metrics, dashboards, alert conditions and what normal looks like for each.
- Routine operations such as restarts, scaling, credential rotations, log clean-up and scheduled maintenance.
- Symptom-led troubleshooting paths with the checks to run, the order to run them in and how to read their results.
- Incident response: first actions, severity levels, escalation paths, communication and the evidence to keep.
- Backup, restore and disaster recovery procedures with their verification steps and the data loss they allow.
- Behaviour during dependency outages, the degraded modes the system supports and how to leave them safely.
- Maintenance risks, destructive or environment-specific actions, manual workarounds in use and known gaps.

Put the most urgent actions first and keep every step short, numbered, safe to repeat and verifiable by its visible result, so that a tired responder can follow it late at night. Call out destructive commands, the environments they apply to and the approvals they need before the reader runs them. Never invent thresholds, alerts, procedures, owners, contacts or recovery guarantees that the evidence does not show.)qz"},
      {"configuration",
       R"qz(Create authoritative configuration documentation for developers, operators, security reviewers, administrators, and deployment automation owners. The reader must be able to find every setting, understand its effect on the running system, predict how it interacts with other settings and change it safely in any supported environment without reading the source code first.

Organise the material from the overall configuration model down to individual options and their accepted values, so that the whole picture comes before the detail, using only what the transcript and project evidence show. Cover, where applicable:
- The configuration architecture: sources, load order, reload behaviour and precedence when values conflict.
- A complete option inventory as a table with name, type, default, allowed values, scope and effect of each option.
- Environment variables, configuration files, command-line flags, their naming rules, file locations and platform differences.
- Sanitised, representative examples for common setups, for local development, for tests and for each deployed environment.
- Secrets referenced by name and location only, with how they are provided, scoped, audited, rotated and revoked when exposed.
- The feature-flag lifecycle: introduction, rollout, defaults, the owners who decide and eventual removal.
- A controlled change workflow with review, validation, staged roll-out and rollback of configuration changes.
- Validation rules, the error messages shown for bad values, deprecated or renamed options and known gaps or undocumented options.

Distinguish required, optional and environment-specific settings clearly and state every default exactly as the code defines it, not as it is usually set in one team's environment or in older examples. Reference secret names and storage locations only and never copy a secret value, token or private address into the documentation or its examples. Never invent options, defaults, precedence rules, limits or behaviour that the evidence does not show.)qz"},
      {"coding",
       R"qz(Create maintainer-grade engineering documentation for new contributors, experienced maintainers, reviewers, architects, and incident investigators. After reading it, the reader must be able to understand how the code works, why it is shaped this way, where each responsibility lives and how to change it with confidence without breaking behaviour that other parts of the system or its users rely on.

Organise the material from the system's context and boundaries down to concrete files, types and symbols, so that a reader can move from the big picture to the exact line that matters, using only what the transcript and project evidence show. Cover, where applicable:
- System context and architecture: components, boundaries, layering and how they depend on each other.
- End-to-end flows of the important operations, with the state they read and change, the threads or processes they run on and where they can fail.
- A responsibility map of the key directories, files, modules, types and functions, and who calls them.
- Contracts: public interfaces, data formats, invariants, error handling, concurrency rules and compatibility promises.
- Decisions and trade-offs with their rationale, including the alternatives that were considered and rejected.
- The development and verification workflow: setting up, building, running, linting and reviewing changes.
- Safe change recipes for the common kinds of change, with the places that must change together and why.
- The testing strategy: what is covered and what is not, how to run the tests locally and in CI, how to read a failure and how to add new ones.
- Debugging techniques, logs and diagnostics, performance hot spots, known limitations, technical debt and open questions.

Name real files, functions, types and commits so that every claim can be checked against the code as it stands today, and quote short code fragments only where they make a point clearer than prose could. Preserve useful commit, branch, issue and feature references so that later readers can trace each decision back to its origin, and mark anything uncertain, inferred or possibly out of date as such. Never invent architecture, APIs, commands, guarantees, or test results.)qz"},
      {"end-user",
       R"qz(Create polished, task-oriented product documentation for first-time users, experienced users, administrators where relevant, accessibility users, and support staff. The reader must be able to reach their goal with the product quickly, understand what each screen and message is telling them and recover on their own when something goes wrong, without needing to contact support.

Organise the material around what users want to achieve rather than around the product's internals or its code structure, and lead from the first launch to confident everyday use, using only what the transcript and project evidence show. Cover, where applicable:
- The product's purpose, who it is for, what it does not do and the key concepts a user needs first.
- A quick start that takes a new user from installation or sign-in to a first meaningful success in a few minutes.
- Goal-based procedures with clear numbered steps, the expected result of each and screenshots described in words.
- Alternate workflows, optional settings, saved preferences, undo and the different states a user may meet, such as an empty list, a first run or an expired session.
- Troubleshooting organised by symptom and by the exact message text, with likely causes, recovery steps and when to ask for help.
- Feature behaviour, limits, quotas, permissions and the platform differences the user should know about.
- Accessibility support: keyboard use and shortcuts, screen readers, zoom, contrast, captions and other assistive options.
- Security and privacy notes, what data is kept, frequently asked questions and where to get further help and how to report a fault.

Use plain, friendly language, short sentences and consistent names for every screen, menu and control, matching the labels the user sees on the screen, and describe each step from the user's point of view. Explain internal details or technical terms only when they help a user complete a task, understand a result or troubleshoot a problem, and keep every example realistic, current, and safe to try on real data. Do not invent features, settings, limits, prices or behaviour that the evidence does not show.)qz"},
  };
}

// The short counterparts of the prompts above, under the same five keys, each with three lines:
// the subject, what to capture, and a closing rule. Keys and values are views of literals, so a
// call allocates the map's nodes but copies no text, and a view taken from the map stays valid
// after the map is gone. The key types of the two maps differ: a std::string can be looked up here
// directly, while a key from this map must first be made a std::string to search the other.
std::map<std::string_view, std::string_view> legacy_documentation_prompts() {
  // These texts match another string only byte for byte. Changing a space, a line break or one of
  // the unspaced dashes in "configuration" makes a different string, which no longer equals a copy
  // taken before the change.
  return {
      {"deployment",
       R"qz(Document how this project is built, released, and deployed.
Capture verified targets, prerequisites, exact commands or pipeline stages, environment assumptions, rollout checks, rollback steps, and known deployment risks.
Separate observed facts from recommendations and mark unresolved details explicitly.)qz"},
      {"operations",
       R"qz(Document how this project is operated after deployment.
Capture routine procedures, health signals, logs and metrics, backup and recovery, troubleshooting paths, incident actions, ownership boundaries, and safe verification steps.
Prioritize actionable runbook guidance and call out destructive or environment-specific actions.)qz"},
      {"configuration",
       R"qz(Document the project's configuration model.
Capture configuration sources and precedence, supported options, defaults, validation, environment variables, feature flags, and representative examples.
Reference secret names only—never copy secret values—and distinguish required, optional, and environment-specific settings.)qz"},
      {"coding",
       R"qz(Document implementation knowledge needed to change this project safely.
Capture architecture and data flow, key files and symbols, public contracts, decisions and rationale, invariants, migrations, tests, limitations, and extension points.
Ground every claim in the transcript or project evidence and preserve useful commit, branch, and feature references.)qz"},
      {"end-user",
       R"qz(Document the user-facing behavior as task-oriented guidance.
Capture prerequisites, clear step sequences, expected results, recovery from common errors, platform differences, accessibility considerations, and relevant limitations.
Use plain language and expose internal implementation details only when they help the user complete or troubleshoot a task.)qz"},
  };
}

}  // namespace qz::settings
