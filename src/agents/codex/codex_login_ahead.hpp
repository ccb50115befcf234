#pragma once
// A start's sign-in question asked ahead. A Codex start asks `<cli> login
// status` right before it starts the app-server, after the whole workspace
// is made; the CLI's answer does not depend on the workspace, so a session
// creation asks it as soon as its look-up has found the CLI, and the start
// takes that answer instead of running the CLI a second time for it.
//
// Only "signed in" and a failed question (a CLI that did not answer in time,
// with its text) are handed over, to one start, of the very same file (its
// stamp) with the same search path, within 30 s of the question. Every other
// start, and every start after a "not signed in", asks the CLI itself, so a
// sign-in made meanwhile in a terminal is seen.
//
// Blocking: the question ahead runs on the blocking pool; the start's call
// waits for it (or for its own run) on its caller's thread.

#include <string>

#include "agents/cli_environment.hpp"
#include "core/result.hpp"

namespace qz::agents::codex {

// Starts `<path> login status` now, for a start expected shortly.
void ask_codex_login_status_ahead(const std::string& path, const agents::CliEnvironment& env);

// The start's sign-in answer: a "signed in" or a failure asked ahead for this
// file (taken once), else probe_codex_login_status now.
Result<bool, std::string> codex_login_status_for_start(const std::string& path, const agents::CliEnvironment& env);

}  // namespace qz::agents::codex
