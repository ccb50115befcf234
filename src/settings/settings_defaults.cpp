#include "settings/settings_defaults.hpp"

namespace qz::settings {

std::vector<QuickCommand> default_quick_commands() {
  return {{"Build", "pnpm build"}, {"Test", "pnpm test"}, {"Lint", "pnpm lint"}, {"Dev", "pnpm dev"}};
}

std::map<std::string, ModelPricing> default_model_pricing() {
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
  return kPrompt;
}

std::map<std::string, std::string> default_documentation_prompts() {
  return {
      {"deployment",
       R"qz(Create publication-ready deployment and release documentation for release engineers, platform/DevOps teams, technical leads, and on-call responders. The reader must be able to build, release, verify and roll back the project confidently without asking the original authors.

Organise the material around the release lifecycle, from a clean checkout to a verified production rollout, using only what the transcript and project evidence show. Cover, where applicable:
- Scope, deployment targets and ownership of each environment and release step.
- Prerequisites: tools and versions, access rights, credentials by name, and required infrastructure.
- Reproducible build, packaging and signing steps with the exact commands or pipeline stages.
- The environment-by-environment release flow, including promotion gates and approvals.
- Numbered procedures with checkpoints that state what a successful step looks like.
- Readiness and health checks to run before, during and after a rollout.
- Rollback and recovery steps, with the conditions that should trigger them.
- Known failure modes, deployment risks and open questions — each marked as observed or assumed.

Write in the imperative, keep commands copyable and state expected output where it matters. Separate verified facts from recommendations and mark unresolved details explicitly — do not hide gaps. Never invent commands, environments, versions, credentials or guarantees that the evidence does not show.)qz"},
      {"operations",
       R"qz(Create production-grade operations documentation for service owners, SRE/operations teams, on-call engineers, and support escalation staff working under time pressure. The reader must be able to keep the system healthy, recognise trouble early and restore service safely at any hour.

Organise the material as runbooks that start from what an operator sees, using only what the transcript and project evidence show. Cover, where applicable:
- Service context: purpose, components, dependencies and who owns each part.
- The health model: signals, logs, metrics, dashboards and what normal looks like.
- Routine operations such as restarts, scaling, rotations and scheduled maintenance.
- Symptom-led troubleshooting paths with the checks to run and how to read their results.
- Incident response: first actions, escalation paths, communication and evidence to keep.
- Backup, restore and disaster recovery procedures with their verification steps.
- Behaviour during dependency outages and the degraded modes the system supports.
- Maintenance risks, destructive or environment-specific actions, and known gaps.

Put the most urgent actions first and keep every step short, numbered and verifiable. Call out destructive commands and the environments they apply to before the reader runs them. Never invent thresholds, alerts, procedures, owners or recovery guarantees that the evidence does not show.)qz"},
      {"configuration",
       R"qz(Create authoritative configuration documentation for developers, operators, security reviewers, administrators, and deployment automation owners. The reader must be able to find every setting, understand its effect and change it safely in any supported environment.

Organise the material from the overall configuration model down to individual options, using only what the transcript and project evidence show. Cover, where applicable:
- The configuration architecture: sources, load order and precedence when values conflict.
- A complete option inventory as a table with name, type, default, allowed values and effect.
- Environment variables, configuration files, command-line flags and platform differences.
- Sanitised, representative examples for common setups and for each environment.
- Secrets referenced by name and location only, with how they are provided and rotated.
- The feature-flag lifecycle: introduction, rollout, defaults and removal.
- A controlled change workflow with review, validation and rollback of configuration changes.
- Validation rules, error messages for bad values, and known gaps or undocumented options.

Distinguish required, optional and environment-specific settings and state defaults exactly as the code defines them. Reference secret names only and never copy a secret value into the documentation. Never invent options, defaults, precedence rules or behaviour that the evidence does not show.)qz"},
      {"coding",
       R"qz(Create maintainer-grade engineering documentation for new contributors, experienced maintainers, reviewers, architects, and incident investigators. The reader must be able to understand how the code works, why it is shaped this way and how to change it without breaking it.

Organise the material from the system's context down to concrete files and symbols, using only what the transcript and project evidence show. Cover, where applicable:
- System context and architecture: components, boundaries and how they depend on each other.
- End-to-end flows of the important operations, with the state they read and change.
- A responsibility map of the key files, modules, types and functions.
- Contracts: public interfaces, data formats, invariants, error handling and compatibility promises.
- Decisions and trade-offs with their rationale, including alternatives that were rejected.
- The development and verification workflow: building, running, linting and reviewing changes.
- Safe change recipes for the common kinds of change, with the places that must change together.
- The testing strategy: what is covered, how to run the tests and how to add new ones.
- Debugging techniques, known limitations, technical debt and open questions.

Name real files, functions and commits so that every claim can be checked against the code. Preserve useful commit, branch and feature references and mark anything uncertain as such. Never invent architecture, APIs, commands, guarantees, or test results.)qz"},
      {"end-user",
       R"qz(Create polished, task-oriented product documentation for first-time users, experienced users, administrators where relevant, accessibility users, and support staff. The reader must be able to reach their goal with the product quickly and recover on their own when something goes wrong.

Organise the material around what users want to achieve rather than around the product's internals, using only what the transcript and project evidence show. Cover, where applicable:
- The product's purpose, who it is for and the key concepts a user needs first.
- A quick start that takes a new user from installation or sign-in to a first success.
- Goal-based procedures with clear steps, the expected result of each and screenshots described in words.
- Alternate workflows, optional settings and the different states a user may meet.
- Troubleshooting organised by symptom, with causes and recovery steps.
- Feature behaviour, limits and platform differences the user should know about.
- Accessibility support: keyboard use, screen readers and other assistive options.
- Security and privacy notes, frequently asked questions and where to get help.

Use plain, friendly language, short sentences and consistent names for every screen and control. Explain internal details only when they help a user complete or troubleshoot a task. Do not invent features, settings, limits or behaviour that the evidence does not show.)qz"},
  };
}

std::map<std::string_view, std::string_view> legacy_documentation_prompts() {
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
