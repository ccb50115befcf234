// A stand-in application instance for the recovery tests: it starts a
// contained process tree, registers it in the ownership store of
// $QUILLARBOR_APP_DATA_DIR (session "fake-session", workspace: the current
// folder), waits until the tree is up, prints "registered <record id>" and waits to be killed.
//
// The tree: a shell whose children are a loop that ignores SIGTERM and a
// plain sleep, or the shell script given as the one argument (it prints a
// line once its tree is up). The tree is kept from the tree guard, as a tree
// is whose guard ended with its instance (a killed process group, the
// out-of-memory killer): the next start's recovery is what ends it.

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "agents/process/owned_child.hpp"

int main(int argc, char** argv) {
  using namespace qz;
  const char* script =
      argc > 1 ? argv[1] : "(trap '' TERM; while :; do sleep 1; done) & sleep 1000 & echo ready; wait";
  auto owned = agents::start_owned_child(
      {.argv = {"/bin/sh", "-c", script}, .stderr_mode = process::StdioMode::kNull, .tree_ends_with_application = false},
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
