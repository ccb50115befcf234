#include "command_calls/group_fixtures.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "support/text_file.hpp"

namespace qz::command_calls {
namespace {

// Single quotes keep spaces and dollar signs literal for the shell; the path must hold no single
// quote of its own.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void write_program(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before it becomes executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

// The map is built on first use, so registrations that run during static initialization work in
// whatever order the source files are initialized.
std::map<std::string, FixtureFactory>& fixture_registry() {
  static std::map<std::string, FixtureFactory> registry;
  return registry;
}

bool run_shell(const std::filesystem::path& folder, const std::string& script, std::string& output) {
  const auto log = folder / ".run-output";
  // The braces make the redirection cover the whole script, and the newline before the closing one
  // ends its last command. The log is opened after the cd, so `folder` has to be absolute.
  const std::string command = "cd " + quoted(folder) + " && { " + script + "\n} >" + quoted(log) + " 2>&1";
  const int status = std::system(command.c_str());
  output = qz::testing::read_text_file(log);
  std::filesystem::remove(log);
  // A shell ended by a signal counts as a failure too, not only a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Call it once per sandbox: create_symlink throws when the link already exists.
void prepare_group(GroupContext& group) {
  namespace fs = std::filesystem;
  auto& sandbox = group.sandbox;
  auto& vars = group.variables;
  const fs::path tools = sandbox.root() / "tools";
  // This also creates group.folder itself, which run_shell later enters.
  fs::create_directories(group.folder / "scratch");
  fs::create_directories(tools);
  fs::create_directories(sandbox.root() / "home");

  // Commits made by the core and by the set-up steps carry a name.
  std::ofstream(sandbox.root() / "home" / ".gitconfig")
      << "[user]\n\tname = Row Writer\n\temail = rows@example.invalid\n[init]\n\tdefaultBranch = main\n";
  // The stand-in agents, and a desktop opener that only records.
  fs::create_symlink(fs::path(QZ_SOURCE_DIR_TEXT) / "tests/fakes/fake_claude_stream.sh", tools / "claude");
  fs::create_symlink(QZ_FAKE_CODEX, tools / "codex");
  fs::create_symlink(QZ_FAKE_ACP, tools / "opencode");
  fs::create_symlink(QZ_FAKE_ACP, tools / "grok");
  write_program(tools / "xdg-open", "echo \"$@\" >> " + quoted(group.folder / "opened.txt") + "\n");

  vars["root"] = sandbox.root().string();
  vars["home"] = (sandbox.root() / "home").string();
  vars["data"] = sandbox.data_dir().string();
  vars["group"] = group.folder.string();
  vars["repo"] = (group.folder / "repo").string();
  vars["remote"] = (group.folder / "remote.git").string();
  vars["dir"] = (group.folder / "scratch").string();
  vars["tools"] = tools.string();
  vars["missing"] = (group.folder / "nothing-here").string();
  vars["source"] = QZ_SOURCE_DIR_TEXT;

  std::string output;
  // HOME makes git read the .gitconfig written above; the bare repository takes its main branch
  // from there, having no -b of its own. The && chain stops at the first failure. Only main is
  // pushed, so feature stays local.
  const std::string setup =
      "export HOME=" + quoted(sandbox.root() / "home") +
      "\ngit init -q -b main repo && cd repo && echo '# Rows' > README.md && git add README.md && "
      "git commit -qm initial && git switch -qc feature && echo feature > feature.txt && git add feature.txt && "
      "git commit -qm 'add feature' && git switch -q main && git init -q --bare ../remote.git && "
      "git remote add origin ../remote.git && git push -q origin main";
  if (!run_shell(group.folder, setup, output)) ADD_FAILURE() << "the group's repository: " << output;

  // A sanitizer build's core reports under the suite's own options.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) sandbox.set_env(name, value);
  }

  // Nothing reaches past loopback: every outside address is a closed port.
  const std::string nowhere(lib::testing::AppSandbox::kNowhere);
  sandbox.set_env("PATH", tools.string() + ":/usr/bin:/bin");
  sandbox.set_env("QUILLARBOR_CONFIRM_PROGRAM", std::string(QZ_SOURCE_DIR_TEXT) + "/tests/fakes/confirm_program.sh");
  sandbox.set_env("FAKE_CONFIRM_ACT", "0");
  sandbox.close_proxies();
  sandbox.set_env("no_proxy", "127.0.0.1,localhost");
  for (const char* name : {"QUILLARBOR_PROVIDER_API_BASE", "QUILLARBOR_MODEL_CATALOG_URL", "QUILLARBOR_NPM_REGISTRY",
                           "QUILLARBOR_RENDER_API_BASE", "QUILLARBOR_RELEASE_CONTENT_BASE_URL",
                           "QUILLARBOR_CLOUD_API_BASE", "QUILLARBOR_STUDIO_PORTAL"}) {
    sandbox.set_env(name, nowhere);
  }
}

}  // namespace qz::command_calls
