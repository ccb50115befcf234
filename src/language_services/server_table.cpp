/*
 * Maps a language id to its server and finds that server's executable. find_server_spec picks a
 * spec from a table; the probe then tries that spec's candidates in order and returns the first
 * program found together with that candidate's own arguments, or nothing when none is found. The
 * only state kept here is the built-in table, which is built once, on first use.
 */
#include "language_services/server_table.hpp"

#include <algorithm>

#include "platform/dirs/search_path.hpp"

namespace qz::language_services {

const ServerTable& builtin_server_table() {
  // Candidates are listed by preference. A language id repeated in a later spec would never lead
  // to that spec, because the search stops at the first match.
  static const ServerTable table = {
      {"typescript", {"typescript", "javascript"}, {{"typescript-language-server", {"--stdio"}}}},
      {"rust", {"rust"}, {{"rust-analyzer", {}}}},
      {"python",
       {"python"},
       {{"basedpyright-langserver", {"--stdio"}}, {"pyright-langserver", {"--stdio"}}, {"pylsp", {}}}},
      {"go", {"go"}, {{"gopls", {}}}},
      {"clang", {"c", "cpp", "objective-c"}, {{"clangd", {}}}},
      {"csharp", {"csharp"}, {{"csharp-ls", {}}}},
      {"java", {"java"}, {{"jdtls", {}}}},
      {"kotlin", {"kotlin"}, {{"kotlin-language-server", {}}}},
      {"ruby", {"ruby"}, {{"solargraph", {"stdio"}}}},
      {"php", {"php"}, {{"intelephense", {"--stdio"}}}},
      {"lua", {"lua"}, {{"lua-language-server", {}}}},
      {"swift", {"swift"}, {{"sourcekit-lsp", {}}}},
      {"shell", {"shell"}, {{"bash-language-server", {"start"}}}},
      {"dart", {"dart"}, {{"dart", {"language-server", "--protocol=lsp"}}}},
      {"elixir", {"elixir"}, {{"lexical", {"server"}}, {"elixir-ls", {}}, {"language_server.sh", {}}}},
      {"yaml", {"yaml"}, {{"yaml-language-server", {"--stdio"}}}},
      {"json", {"json"}, {{"vscode-json-language-server", {"--stdio"}}}},
      {"html", {"html"}, {{"vscode-html-language-server", {"--stdio"}}}},
      {"css", {"css", "scss", "less"}, {{"vscode-css-language-server", {"--stdio"}}}},
      {"terraform", {"hcl"}, {{"terraform-ls", {"serve"}}}},
      {"docker", {"dockerfile"}, {{"docker-langserver", {"--stdio"}}}},
  };
  return table;
}

const ServerSpec* find_server_spec(const ServerTable& table, std::string_view language_id) {
  // The result points into table, so it is valid only while that table lives and is not changed.
  for (const auto& spec : table) {
    if (std::ranges::find(spec.language_ids, language_id) != spec.language_ids.end()) return &spec;
  }
  return nullptr;
}

ExecutableProbe search_path_probe() {
  return [](const ServerSpec& spec) -> std::optional<ResolvedServerCommand> {
    std::string path;
    const std::string inherited = platform::augmented_path();
    // Relative and empty entries are dropped, as they would depend on the current directory. With
    // "/bin:bin::/usr/bin" the entries start at 0, 5, 9 and 10, and path becomes "/bin:/usr/bin".
    // The <= lets an empty last entry be visited, and min turns a missing colon into the end of
    // the string.
    for (std::size_t start = 0; start <= inherited.size();) {
      const std::size_t colon = std::min(inherited.find(':', start), inherited.size());
      const std::string_view entry = std::string_view(inherited).substr(start, colon - start);
      start = colon + 1;
      if (entry.starts_with('/')) {
        if (!path.empty()) path.push_back(':');
        path += entry;
      }
    }
    for (const auto& candidate : spec.candidates) {
      // A name with a separator would be looked up relative to somewhere; only bare names are searched.
      if (candidate.program.find('/') != std::string::npos) continue;
      if (auto found = platform::find_on_search_path(candidate.program, path)) {
        return ResolvedServerCommand{*found, candidate.args};
      }
    }
    return std::nullopt;
  };
}

}  // namespace qz::language_services
