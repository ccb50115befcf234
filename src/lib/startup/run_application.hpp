#pragma once
// The ordered start-up of the application, on the main thread, after the
// entry has ruled out helper mode: panic hook, data directory and its
// migration, clean-shutdown marker, database backup, database, retention
// sweeps, log file, shared state, setup hook, shell bridge (its port is
// bound before the database is opened); then the main loop owns the main
// thread until SIGINT, SIGTERM or SIGHUP asks the application to exit.
//
// Returns 1 after a fatal start-up failure (its "FATAL: ..." line written to
// standard error). After an exit request has run its course the process ends
// from inside with exit code 0; a panic on the main thread ends it with 101.

namespace qz::lib {

int run_application();

}  // namespace qz::lib
