/*
 * Looks through a project folder for things worth monitoring and collects them as proposals:
 * repository and branches from git, URLs from configuration files, log commands from a compose
 * file, folders holding log files, and services from a Render lookup made beforehand. Each reader
 * appends to one shared result and quietly adds nothing when its file is missing or unreadable.
 * The git step must run before the Render matching, which compares against the repository URL it
 * stored. The time budget counts from the start of the whole run, but only the log folder scan
 * checks it.
 */
#include "monitor/autodiscovery.hpp"

#include <fmt/core.h>

#include <fstream>
#include <set>
#include <system_error>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/text_lines.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "monitor/repository_probe.hpp"
#include "monitor/utf8_text.hpp"

namespace qz::monitor {

namespace {

namespace fs = std::filesystem;

// The file's text when it is a readable file of well-formed UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  // The error_code overload makes a missing or inaccessible path an ordinary "no text" instead of
  // an exception.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), {}};
  // to_valid_utf8 replaces malformed bytes, so any difference from the input proves that the file
  // was not well-formed.
  if (file.bad() || to_valid_utf8(text) != text) return std::nullopt;
  return text;
}

// Quotes and escapes the text, so a name holding '"' or a backslash cannot break the JSON it is
// pasted into.
std::string json_text(std::string_view text) { return json::to_string(json::Value(std::string(text))); }

std::string_view trim_chars(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Takes entries from the files directly in `folder` whose names start with ".env", so ".env.local"
// is read as well. A line counts when its key contains "URL" in any ASCII case and its value
// starts with an http or https scheme. A listing error ends the loop but keeps what was found
// before it.
void read_env_files(const fs::path& folder, AutodiscoverResult& result) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (!entries->path().filename().string().starts_with(".env")) continue;
    const auto text = read_text(entries->path());
    if (!text) continue;
    for (const std::string_view raw : text_lines(*text)) {
      const std::string_view line = trim_white_space(raw);
      if (line.starts_with('#')) continue;
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key(trim_white_space(line.substr(0, equals)));
      // Upper-cased only for the "URL" test below; the key itself is not stored.
      for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      // Blanks go first, then double quotes, then single ones; quotes left on would make the
      // scheme test below fail.
      const std::string_view value = trim_chars(trim_chars(trim_white_space(line.substr(equals + 1)), '"'), '\'');
      if (key.find("URL") == std::string::npos) continue;
      if (!value.starts_with("http://") && !value.starts_with("https://")) continue;
      // A URL with a password in it stays in the file: what is proposed
      // is shown, and may be saved, elsewhere.
      result.env_urls.push_back({without_userinfo(value), "config-file", "found"});
    }
  }
}

void read_package_homepage(const fs::path& folder, AutodiscoverResult& result) {
  const auto text = read_text(folder / "package.json");
  if (!text) return;
  auto parsed = json::parse(*text);
  if (!parsed) return;
  const json::Value* homepage = parsed->find("homepage");
  // The type test comes before as_string is dereferenced. The prefix "http" covers https as well.
  if (homepage == nullptr || !homepage->is_string() || !homepage->as_string()->starts_with("http")) return;
  result.env_urls.push_back({without_userinfo(*homepage->as_string()), "config-file", "guessed"});
}

// Only counts the declared services and reports the number as a warning; no source is proposed
// from this file. A count of 0 adds no warning.
void read_render_blueprint(const fs::path& folder, AutodiscoverResult& result) {
  const auto text = read_text(folder / "render.yaml");
  if (!text) return;
  std::size_t declared = 0;
  for (const std::string_view line : text_lines(*text)) {
    if (trim_white_space(line).starts_with("- type:")) ++declared;
  }
  if (declared > 0) {
    result.warnings.push_back(
        fmt::format("render.yaml declares {} service(s) — supply a Render API key to match them exactly", declared));
  }
}

// Reads the service names line by line, without a YAML parser, and relies on names being indented
// by exactly two blanks. Under "services:", the line "  web:" proposes a source for "web", while "
// image: x" is skipped as deeper content and "  web: {}" because it does not end in a colon.
void read_compose_services(const fs::path& folder, AutodiscoverResult& result) {
  std::optional<std::string> text;
  for (const char* name : {"docker-compose.yml", "docker-compose.yaml", "compose.yaml"}) {
    // The first readable file wins; the others are not merged in.
    if ((text = read_text(folder / name))) break;
  }
  if (!text) return;
  bool in_services = false;
  for (const std::string_view line : text_lines(*text)) {
    if (!in_services) {
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
      // Leading blanks are kept in the comparison, so only a "services:" at the very start of a
      // line opens the section.
      in_services = trimmed == "services:";
      continue;
    }
    // A blank line may stand between services; other text with less than two blanks of indent ends
    // the section.
    if (!line.starts_with("  ")) {
      if (!trim_white_space(line).empty()) break;
      continue;
    }
    if (line.size() > 2 && line[2] == ' ') continue;
    std::string_view rest = line.substr(2);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    if (rest.empty() || !rest.ends_with(':')) continue;
    const std::string_view service = rest.substr(0, rest.size() - 1);
    // "--" ends the options: a service name may start with "-".
    result.sources.push_back({.environment = "dev",
                              .source_type = "command",
                              .label = "docker compose logs " + std::string(service),
                              .config_json = R"({"program":"docker","args":["compose","logs","--since","{since}","--",)" +
                                             json_text(service) + "]}",
                              .env_url = "",
                              .provenance = "config-file",
                              .confidence = "guessed"});
  }
}

// Walks the tree with an explicit stack and proposes one source for each folder that holds a log
// file, however many it holds. The set removes duplicates and puts the proposals in sorted order,
// whatever order the file system lists entries in.
void find_log_folders(const fs::path& folder, std::chrono::steady_clock::time_point deadline, const SteadyNow& now,
                      AutodiscoverResult& result) {
  std::vector<std::pair<fs::path, int>> stack{{folder, 0}};
  std::set<std::string> found;
  while (!stack.empty()) {
    auto [current, depth] = std::move(stack.back());
    stack.pop_back();
    // Checked once for each folder taken from the stack, so a listing already begun is finished.
    // Folders found before the deadline are still proposed below.
    if (now() >= deadline) {
      result.warnings.push_back("autodiscover budget exceeded — log scan is partial");
      break;
    }
    std::error_code error;
    fs::directory_iterator entries(current, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      std::error_code status_error;
      // Describes the link itself, so a linked folder does not have the type directory and a link
      // back to a parent cannot make the walk circle.
      const fs::file_status status = entries->symlink_status(status_error);
      if (status_error) continue;
      const std::string name = entries->path().filename().string();
      if (status.type() != fs::file_type::directory) {
        // A link is never followed, whatever it points at.
        if (to_ascii_lower(name).ends_with(".log")) {
          // The start folder relative to itself is ".", which is stored as empty text and becomes
          // the glob "*.log" below.
          const std::string relative = current.lexically_relative(folder).string();
          found.insert(relative == "." ? std::string() : relative);
        }
        continue;
      }
      // The start folder has depth 0, so folders down to depth 3 are listed: a/b/c/x.log is found,
      // but a/b/c/d is not entered.
      if (depth <= 2 && name != ".git" && name != "dist" && name != "target" && name != "node_modules") {
        stack.emplace_back(entries->path(), depth + 1);
      }
    }
  }
  for (const std::string& relative : found) {
    // A proposed source is text the user saves; a folder name that is not
    // UTF-8 is shown with U+FFFD, as every listing shows it.
    const std::string glob = relative.empty() ? "*.log" : to_valid_utf8(relative) + "/*.log";
    result.sources.push_back({.environment = "prod",
                              .source_type = "file",
                              .label = "Log files: " + glob,
                              .config_json = R"({"globs":[)" + json_text(glob) + "]}",
                              .env_url = "",
                              .provenance = "heuristic",
                              .confidence = "guessed"});
  }
}

// Staging is tested first, so a service named "dev-staging" is "staging", not "dev". The words
// match anywhere in the name or the branch, and a service with none of them counts as "prod".
std::string render_environment(const RenderService& service) {
  const std::string text = to_ascii_lower(service.name + " " + service.branch.value_or(""));
  if (text.find("stag") != std::string::npos) return "staging";
  for (const char* word : {"dev", "preview", "test"}) {
    if (text.find(word) != std::string::npos) return "dev";
  }
  return "prod";
}

// A text in `render` is a failed lookup and becomes a warning; an outcome that holds neither a
// text nor a service list adds nothing.
void match_render_services(const RenderLookupOutcome& render, AutodiscoverResult& result) {
  if (const auto* failure = std::get_if<std::string>(&render)) {
    result.warnings.push_back("Render lookup failed: " + *failure);
    return;
  }
  const auto* services = std::get_if<std::vector<RenderService>>(&render);
  if (services == nullptr || !result.git_repo_url) return;
  const std::string repository = normalize_repo_url(result.git_repo_url->value);
  // An empty text would equal any service repository that also normalizes to empty.
  if (repository.empty()) return;
  for (const RenderService& service : *services) {
    if (!service.repo || normalize_repo_url(*service.repo) != repository) continue;
    result.sources.push_back({.environment = render_environment(service),
                              .source_type = "render",
                              .label = "Render: " + service.name,
                              .config_json = R"({"serviceIds":[)" + json_text(service.id) + "]}",
                              .env_url = service.url.value_or(""),
                              .provenance = "render",
                              .confidence = "found"});
  }
}

}  // namespace

// Removes a user name and password from a URL: the authority "u:p@host" becomes "host". Text
// without "://" or without an '@' in its authority comes back unchanged.
std::string without_userinfo(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme + 3;
  // Without a path, query or fragment, find_first_of gives npos and the authority runs to the end
  // of the text. The bound keeps an '@' in the path from being taken for the end of a password.
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The last '@' is the separator, so "u:p@w@host" also leaves just "host" and no rest of the
  // password.
  const auto at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// Brings the ways of writing one repository to a common form for comparison; the result is not
// meant to be opened. "git@host:Team/App.git" and the https form "host/team/app/" both end as
// "host/team/app". Slashes are removed before ".git", so "app.git/" loses both.
std::string normalize_repo_url(std::string_view url) {
  std::string text = to_ascii_lower(trim_white_space(url));
  for (const std::string_view prefix : {"https://", "http://", "ssh://", "git://"}) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  }
  if (text.starts_with("git@")) {
    text.erase(0, 4);
    // The scp-like form separates host and path with a colon, where the URL forms have a slash.
    if (const auto colon = text.find(':'); colon != std::string::npos) text[colon] = '/';
  }
  while (text.ends_with('/')) text.pop_back();
  while (text.ends_with(".git")) text.erase(text.size() - 4);
  return text;
}

AutodiscoverResult discover_monitor_sources(const fs::path& folder, const RenderLookupOutcome& render,
                                            const SteadyNow& now) {
  // Taken before the git calls, so their time also counts against the budget of the log scan.
  const auto started = now();
  AutodiscoverResult result;
  const GitCheckResult repository = check_monitor_repo(folder);
  if (repository.remote_url) result.git_repo_url = DetectedValue{*repository.remote_url, "git", "found"};
  // The default branch is preferred and marked "found"; the branch checked out now is only a guess
  // at it. With neither, report_branch stays unset.
  if (repository.default_branch) {
    result.report_branch = DetectedValue{*repository.default_branch, "git", "found"};
  } else if (repository.current_branch) {
    result.report_branch = DetectedValue{*repository.current_branch, "git", "guessed"};
  }
  // The format prints bare branch names, without the marker git puts before the current one. If
  // the command gives no output text, the list stays empty.
  if (auto branches = run_monitor_git(folder, {"branch", "--format=%(refname:short)"})) {
    for (const std::string_view line : text_lines(*branches)) result.branches.emplace_back(trim_white_space(line));
  }
  read_env_files(folder, result);
  read_package_homepage(folder, result);
  read_render_blueprint(folder, result);
  read_compose_services(folder, result);
  find_log_folders(folder, started + kDiscoveryBudget, now, result);
  match_render_services(render, result);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started);
  // Clamped at 0 before the cast, since a supplied clock that steps back would otherwise turn into
  // a huge unsigned number.
  result.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  return result;
}

}  // namespace qz::monitor
