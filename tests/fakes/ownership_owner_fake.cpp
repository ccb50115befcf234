// A stand-in application instance for the recovery tests: it starts a
// contained process tree, registers it in the ownership store of
// $QUILLARBOR_APP_DATA_DIR (session "fake-session", workspace: the current
// folder), waits until the tree is up, prints "registered <record id>" and waits to be killed.
//
// The tree: a shell whose children are a loop that ignores SIGTERM and a
// plain sleep.

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "agents/process/owned_child.hpp"

int main() {
  using namespace qz;
  auto owned = agents::start_owned_child(
      {.argv = {"/bin/sh", "-c", "(trap '' TERM; while :; do sleep 1; done) & sleep 1000 & echo ready; wait"},
       .stderr_mode = process::StdioMode::kNull},
      agents::OwnedProcessKind::kClaudeSession, "fake-session", std::filesystem::current_path().string());
  if (!owned.has_value()) {
    std::fprintf(stderr, "%s\n", owned.error().c_str());
    return 1;
  }
  // The tree is up once its shell has started both children.
  char c = 0;
  while (::read(owned->stdout_pipe.get(), &c, 1) == 1 && c != '\n') {
  }
  std::printf("registered %s\n", owned->registration.record_id.c_str());
  std::fflush(stdout);
  while (true) ::pause();
}
