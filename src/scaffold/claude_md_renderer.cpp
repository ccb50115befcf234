/*
 * Turns a project analysis into Markdown by appending one section after another to a single
 * string. Each section writer decides from the record whether it has anything to say and closes
 * what it wrote with a blank line, so the writers can be called in a row without separators. Only
 * their order in `render_claude_md` sets the order of the file. Script and variable names get a
 * short description on the way, worked out from the name or, for scripts, from the command as
 * well.
 */
#include "scaffold/claude_md_renderer.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "scaffold/script_descriptions.hpp"

namespace qz::scaffold {
namespace claude_md_detail {

using std::string_view;

void line(std::string& out, string_view text) {
  out += text;
  out += '\n';
}

// An absent value writes nothing, so callers pass optional fields without testing them. A present
// but empty string still gets its bullet.
void bullet(std::string& out, string_view label, const std::optional<std::string>& value) {
  if (!value) return;
  out += "- **";
  out += label;
  out += ":** ";
  line(out, *value);
}

// Counted in bytes, not characters: a description of 79 bytes gets the framework sentence, one of
// 80 stands alone.
constexpr std::size_t kShortDescription = 80;

// An empty description is treated like a missing one. The fallback names the framework, or else
// the language, as in "A Next.js project."
std::string summary(const ProjectAnalysis& analysis) {
  if (analysis.description && !analysis.description->empty()) {
    if (analysis.framework && analysis.description->size() < kShortDescription) {
      return *analysis.description + " Built with " + *analysis.framework + ".";
    }
    return *analysis.description;
  }
  return "A " + analysis.framework.value_or(analysis.language) + " project.";
}

void write_stack(std::string& out, const ProjectAnalysis& analysis) {
  line(out, "## Stack");
  if (analysis.framework) {
    std::string framework = *analysis.framework;
    if (analysis.framework_version) framework += " " + *analysis.framework_version;
    if (analysis.router_type) framework += " (" + *analysis.router_type + ")";
    bullet(out, "Framework", framework);
  }
  bullet(out, "Language", analysis.language);
  bullet(out, "Styling", analysis.css_framework);
  bullet(out, "Database", analysis.database);
  bullet(out, "Auth", analysis.auth);
  bullet(out, "Testing", analysis.test_framework);
  bullet(out, "State Management", analysis.state_management);
  bullet(out, "UI Components", analysis.ui_library);
  bullet(out, "Deployment", analysis.deployment);
  bullet(out, "Package Manager", analysis.package_manager);
  line(out, "");
}

// `path_suffix` goes inside the backquotes right after the name, so with "/" the directory `src`
// is shown as `src/`.
void write_pairs(std::string& out, string_view heading, const std::vector<TextPair>& pairs, string_view path_suffix) {
  if (pairs.empty()) return;
  line(out, heading);
  for (const TextPair& pair : pairs) {
    out += "- `";
    out += pair.first;
    out += path_suffix;
    out += "` \u2014 ";
    line(out, pair.second);
  }
  line(out, "");
}

// The tree decides for the whole section: when it is empty, the key directories and key files are
// left out too.
void write_structure(std::string& out, const ProjectAnalysis& analysis) {
  if (analysis.directory_tree.empty()) return;
  line(out, "## Project Structure");
  line(out, "```");
  line(out, analysis.directory_tree);
  line(out, "```");
  line(out, "");
  write_pairs(out, "Key directories:", analysis.key_directories, "/");
  write_pairs(out, "Key files:", analysis.key_files, "");
}

constexpr std::size_t kMaxCommentColumn = 32;
constexpr std::size_t kCommentGap = 2;

// Scripts named "make ..." are already whole commands and go to a list of their own, without
// prefix or description. The others get the package manager's prefix and a description set as a
// shell comment. The pointers in both lists refer into `analysis.scripts`, which is not changed
// here.
void write_commands(std::string& out, const ProjectAnalysis& analysis) {
  if (analysis.scripts.empty()) return;
  std::vector<const TextPair*> run_scripts;
  std::vector<const TextPair*> make_targets;
  for (const TextPair& script : analysis.scripts) {
    (script.first.starts_with("make ") ? make_targets : run_scripts).push_back(&script);
  }
  // With npm or no known manager, `dev` becomes `npm run dev`; with another, the manager's name
  // alone goes in front, as in `pnpm dev`.
  const std::string prefix = !analysis.package_manager || *analysis.package_manager == "npm"
                                 ? std::string("npm run ")
                                 : *analysis.package_manager + " ";
  std::size_t widest = 0;
  for (const TextPair* script : run_scripts) widest = std::max(widest, prefix.size() + script->first.size());
  // Comments line up two columns past the longest command, but no further than column 32. With
  // `npm run dev` (11) and `npm run build` (13) the column is 15, so they get 4 and 2 spaces. A
  // longest command of 30 or more gives 32.
  const std::size_t column = widest < kMaxCommentColumn - kCommentGap ? widest + kCommentGap : kMaxCommentColumn;
  line(out, "## Commands");
  line(out, "```bash");
  for (const TextPair* script : run_scripts) {
    const std::string first = prefix + script->first;
    out += first;
    // The sizes are unsigned, so without this test a command longer than the column would wrap the
    // subtraction to a huge count.
    if (first.size() < column) out.append(column - first.size(), ' ');
    out += "# ";
    line(out, describe_script(script->first, script->second));
  }
  line(out, "```");
  if (!make_targets.empty()) {
    line(out, "");
    line(out, "Make targets:");
    line(out, "```bash");
    for (const TextPair* target : make_targets) line(out, target->first);
    line(out, "```");
  }
  line(out, "");
}

// The section depends on the ORM alone; a database without one shows up only in the stack section.
void write_database(std::string& out, const ProjectAnalysis& analysis) {
  if (!analysis.orm) return;
  line(out, "## Database");
  bullet(out, "ORM", analysis.orm);
  constexpr auto kSchemas =
      std::to_array<string_view>({"prisma/schema.prisma", "drizzle/schema.ts", "src/db/schema.ts", "src/schema.ts"});
  // Candidates are matched by prefix against the key directories, and the first match ends the
  // search. An entry `src` therefore gives `src/db/schema.ts`, which is listed before
  // `src/schema.ts`.
  for (string_view candidate : kSchemas) {
    const bool under_key_directory =
        std::any_of(analysis.key_directories.begin(), analysis.key_directories.end(),
                    [&](const TextPair& directory) { return candidate.starts_with(directory.first); });
    if (!under_key_directory) continue;
    out += "- **Schema:** `";
    out += candidate;
    line(out, "`");
    break;
  }
  line(out, "");
}

// Upper case for matching the description table. Only what can form or
// break an ASCII pattern matters: ASCII letters, the two non-ASCII letters
// whose upper case is ASCII, and the letters whose full upper case is more
// than one code point beginning or ending in ASCII (German sharp s, the Latin
// ligatures, the letters that take a combining mark). Every other code point
// is kept as it is.
std::string upper_for_matching(string_view name) {
  // Keys are compared as UTF-8 bytes. None is the beginning of another, so the order of the table
  // does not affect the result.
  static constexpr std::array<std::pair<string_view, string_view>, 17> kSpecial{{
      {"\u0131", "I"},           {"\u017f", "S"},           {"\u00df", "SS"},
      {"\u0149", "\u02bcN"},     {"\u01f0", "J\u030c"},     {"\u1e96", "H\u0331"},
      {"\u1e97", "T\u0308"},     {"\u1e98", "W\u030a"},     {"\u1e99", "Y\u030a"},
      {"\u1e9a", "A\u02be"},     {"\ufb00", "FF"},          {"\ufb01", "FI"},
      {"\ufb02", "FL"},          {"\ufb03", "FFI"},         {"\ufb04", "FFL"},
      {"\ufb05", "ST"},          {"\ufb06", "ST"},
  }};
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    // Each key starts with a UTF-8 lead byte, so a match cannot begin in the middle of a
    // character. Bytes that match nothing are copied one by one, which keeps longer sequences
    // intact.
    const auto special = std::find_if(kSpecial.begin(), kSpecial.end(),
                                      [&](const auto& pair) { return name.substr(i).starts_with(pair.first); });
    if (special != kSpecial.end()) {
      out += special->second;
      i += special->first.size();
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The first matching test wins, so narrow patterns must stay above the broad ones they contain.
// `DATABASE_URL` is a connection string, not a "Service URL"; `DB_PORT` is database configuration,
// not a "Server port"; `VITE_API_URL` reaches the Vite test before the one for URL. The returned
// views point at string literals and so outlive `upper`.
std::optional<string_view> describe_env_var(string_view name) {
  const std::string upper = upper_for_matching(name);
  auto has = [&](string_view part) { return upper.find(part) != std::string::npos; };
  if (has("DATABASE_URL") || has("DB_URL")) return "Database connection string";
  if (has("DATABASE") || has("DB_")) return "Database configuration";
  if (has("SECRET") || has("JWT")) return "Secret key";
  if (has("API_KEY") || has("APIKEY")) return "API key";
  if (has("AUTH")) return "Authentication configuration";
  if (has("REDIS")) return "Redis connection";
  if (has("SMTP") || has("MAIL")) return "Email/SMTP configuration";
  if (has("AWS") || has("S3")) return "AWS configuration";
  if (has("STRIPE")) return "Stripe payment configuration";
  if (has("PORT")) return "Server port";
  if (has("HOST")) return "Server hostname";
  if (upper.starts_with("NEXT_PUBLIC")) return "Next.js public environment variable";
  if (upper.starts_with("VITE_")) return "Vite public environment variable";
  if (has("URL") || has("ENDPOINT")) return "Service URL";
  if (has("NODE_ENV") || has("APP_ENV")) return "Environment mode";
  return std::nullopt;
}

void write_environment(std::string& out, const ProjectAnalysis& analysis) {
  if (analysis.env_vars.empty()) return;
  line(out, "## Environment Variables");
  line(out, "Required environment variables (from `.env.example`):");
  for (const std::string& name : analysis.env_vars) {
    out += "- `";
    out += name;
    out += '`';
    // A name no pattern knows is still listed, just without a description.
    if (auto description = describe_env_var(name)) {
      out += " \u2014 ";
      out += *description;
    }
    out += '\n';
  }
  line(out, "");
}

void write_list(std::string& out, string_view heading, const std::vector<std::string>& items) {
  if (items.empty()) return;
  line(out, heading);
  for (const std::string& item : items) {
    out += "- ";
    line(out, item);
  }
  line(out, "");
}

// Only a first reservation to save regrowth; longer files grow the string as usual.
constexpr std::size_t kInitialCapacity = 4096;

}  // namespace claude_md_detail

std::string render_claude_md(const ProjectAnalysis& analysis) {
  using namespace claude_md_detail;
  std::string out;
  out.reserve(kInitialCapacity);
  line(out, "# CLAUDE.md \u2014 " + analysis.name);
  line(out, "");
  line(out, "## What This Is");
  line(out, summary(analysis));
  line(out, "");
  write_stack(out, analysis);
  write_structure(out, analysis);
  write_commands(out, analysis);
  write_database(out, analysis);
  write_environment(out, analysis);
  write_list(out, "## Conventions", analysis.conventions);
  write_list(out, "## Architecture Notes", analysis.architecture_notes);
  return out;
}

}  // namespace qz::scaffold
