#pragma once
// A repository whose checkout and git folder name a program for everything
// git can be told to start, as an agent working in it could arrange: every
// hook, a clean/smudge filter driver and a text converter and a diff command
// named in .gitattributes, a custom merge driver, an external diff, a pager,
// editors, a file-system monitor, an ssh command, a credential helper and a
// signature program with signatures shown in every log. Each program leaves
// "ran-<what>" in a folder outside the repository and then passes its input
// through, so output stays plausible if one does run.
//
// The repository has content to read before the programs are planted: two
// commits on "main", a commit on "topic", an annotated tag, a stash, an
// "origin" remote, a linked worktree on "session" with one commit, and then a modified file, a staged new file and an
// untracked one. Set-up commands all run before the planting; after it, only
// the code under test may run git here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::testing {

class HostileRepo {
 public:
  HostileRepo() {
    repo_.commit_file("a.txt", "one\n", "base");
    repo_.commit_file(".gitattributes", "* filter=planted diff=planted merge=planted\n", "attributes");
    repo_.git("switch -q -c topic");
    repo_.commit_file("topic.txt", "topic\n", "topic work");
    repo_.git("switch -q main");
    repo_.commit_file("a.txt", "one\ntwo\n", "second");
    repo_.git("tag -a -m release v1");
    repo_.git("clone -q --bare . " + shell_quote((remote_.path() / "origin.git").string()));
    repo_.git("remote add origin " + shell_quote((remote_.path() / "origin.git").string()));
    repo_.git("worktree add -q -b session " + shell_quote(session().string()));
    write_text_file(session() / "session.txt", "from the session\n");
    repo_.git("-C " + shell_quote(session().string()) + " add session.txt");
    repo_.git("-C " + shell_quote(session().string()) + " commit -q -m session");
    repo_.write("a.txt", "stashed\n");
    repo_.git("stash push -q -m parked");
    repo_.write("a.txt", "one\ntwo\nthree\n");
    repo_.write("staged.txt", "staged\n");
    repo_.git("add staged.txt");
    repo_.write("untracked.txt", "loose\n");
    plant();
  }

  [[nodiscard]] const std::filesystem::path& path() const { return repo_.path(); }
  [[nodiscard]] const GitRepo& repo() const { return repo_; }
  [[nodiscard]] std::filesystem::path remote() const { return remote_.path() / "origin.git"; }
  // A linked worktree on "session", one commit ahead of the base.
  [[nodiscard]] std::filesystem::path session() const { return remote_.path() / "session"; }

  // What ran since the planting (or the last clear), by name, sorted.
  [[nodiscard]] std::vector<std::string> programs_that_ran() const {
    std::vector<std::string> ran;
    for (const auto& entry : std::filesystem::directory_iterator(markers_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ran-")) ran.push_back(name.substr(4));
    }
    std::sort(ran.begin(), ran.end());
    return ran;
  }
  void clear_markers() const {
    for (const auto& entry : std::filesystem::directory_iterator(markers_.path())) {
      if (entry.path().filename().string().starts_with("ran-")) std::filesystem::remove(entry.path());
    }
  }

  // The command line that marks `what` as having run.
  [[nodiscard]] std::string program(const std::string& what) const {
    return shell_quote(script().string()) + " " + what;
  }

 private:
  [[nodiscard]] std::filesystem::path script() const { return markers_.path() / "program.sh"; }

  void plant() const {
    // Marks, then passes a named file or its standard input through.
    write_text_file(script(), "#!/bin/sh\n: > " + shell_quote(markers_.path().string()) +
                                  "/ran-\"$1\"\nshift\nif [ -f \"$1\" ]; then cat \"$1\"; else cat; fi\n");
    std::filesystem::permissions(script(), std::filesystem::perms::owner_all);
    const auto fsmonitor = markers_.path() / "fsmonitor.sh";
    write_text_file(fsmonitor, "#!/bin/sh\nexec " + program("fsmonitor") + "\n");
    std::filesystem::permissions(fsmonitor, std::filesystem::perms::owner_all);
    for (const char* hook :
         {"applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit", "prepare-commit-msg",
          "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push", "pre-receive", "update",
          "proc-receive", "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
          "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "post-index-change"}) {
      const auto file = path() / ".git" / "hooks" / hook;
      write_text_file(file, "#!/bin/sh\nexec " + program(std::string("hook-") + hook) + " \"$@\"\n");
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    const std::pair<const char*, std::string> settings[] = {
        {"filter.planted.clean", program("filter-clean")},
        {"filter.planted.smudge", program("filter-smudge")},
        {"filter.planted.required", "true"},
        {"diff.planted.textconv", program("textconv")},
        {"diff.planted.command", program("diff-driver")},
        {"merge.planted.driver", program("merge-driver") + " %A"},
        {"diff.external", program("diff-external")},
        {"core.pager", program("pager")},
        {"pager.log", program("pager-log")},
        {"core.editor", program("editor")},
        {"sequence.editor", program("sequence-editor")},
        {"core.fsmonitor", fsmonitor.string()},
        {"core.sshCommand", program("ssh")},
        {"core.askPass", program("askpass")},
        {"credential.helper", "!" + program("credential")},
        {"gpg.program", program("gpg")},
        {"log.showSignature", "true"},
    };
    for (const auto& [key, value] : settings) repo_.git("config " + std::string(key) + " " + shell_quote(value));
  }

  GitRepo repo_;
  ScopedTempDir remote_;
  ScopedTempDir markers_;
};

}  // namespace qz::testing
