#pragma once
// The page engine on Linux: each page is a Chromium window driven over its
// DevTools protocol through --remote-debugging-pipe (commands on the
// child's fd 3, replies and events on fd 4, NUL-separated JSON), so no
// debugging port exists for other local users. A visible window when
// DISPLAY or WAYLAND_DISPLAY is set, --headless=new otherwise; a private
// 0700 profile folder per page, removed at close; background networking,
// component updates and sync off. Chromium refuses to start as root
// without --no-sandbox: it is passed only when the effective user is root.
//
// The start of the browser is injected: the caller contains it and records
// its ownership (this layer sits below the ownership records).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/shell/page_engine.hpp"

namespace qz::shell {

struct BrowserChild {
  fs::UniqueFd commands;  // the child's stdin: the engine writes here
  fs::UniqueFd replies;   // the child's stdout: the engine reads here
  // Ends the browser's whole tree and settles its records. Blocking; once.
  std::function<void()> end;
};

// Starts `argv` (argv[0] an absolute path) with stdin and stdout piped.
using BrowserSpawn = std::function<Result<BrowserChild, std::string>(const std::vector<std::string>& argv)>;

// The first of chromium, chromium-browser on `search_path`.
[[nodiscard]] std::optional<std::string> find_chromium(const std::string& search_path);

// The browser's command line for one page: through /bin/sh, which moves the
// piped stdin and stdout to the fds 3 and 4 the pipe protocol uses.
[[nodiscard]] std::vector<std::string> chromium_command_line(const std::string& browser,
                                                             const std::string& profile_dir,
                                                             const PageOpenOptions& options, bool headless,
                                                             bool no_sandbox);

[[nodiscard]] std::shared_ptr<PageEngine> make_chromium_page_engine(std::string browser, BrowserSpawn spawn);

}  // namespace qz::shell
