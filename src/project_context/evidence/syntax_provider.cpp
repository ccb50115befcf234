/*
 * Turns a ctags tag file found in the workspace into evidence items for the project graph. Data
 * runs one way: the tag file is located, read up to a byte limit, fingerprinted, parsed into a
 * sorted map from path to symbol names, and each path kept becomes one item holding nodes, edges
 * and a claim. All items of a run carry the same fingerprint, taken from the tag file rather than
 * from the source files it names. The class only holds the workspace root for its availability
 * check; collection takes its root from the request's scope.
 */
#include "project_context/evidence/syntax_provider.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/provider_availability.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kSyntaxSourceId = "syntax";

ProviderOutput syntax_output(SourceCompletion completion) {
  ProviderOutput output;
  output.source_id = std::string(kSyntaxSourceId);
  output.capability = SourceCapability::kSyntax;
  output.completion = completion;
  return output;
}

std::string join(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Builds one file's item: the file node, a symbol node and a "defines" edge per name, and a claim
// that lists the same names. Symbol nodes are keyed by path and name, so `run` in `a.cpp` has the
// key `a.cpp#run` and stays apart from a `run` in another file.
EvidenceItem file_symbols_item(const ContextScope& scope, const std::string& path,
                               const std::vector<std::string>& symbols, const std::string& tag_file,
                               const std::string& fingerprint) {
  EvidenceItem item;
  auto file_node = make_file_node(scope.project_key, scope.workspace_key, path, fingerprint);
  for (const auto& symbol : symbols) {
    auto node = make_keyed_node(scope, NodeKind::kSymbol, path + "#" + symbol, symbol, 0.9F, fingerprint);
    node.path = path;
    node.symbol = symbol;
    item.edges.push_back(make_evidence_edge(EdgeKind::kDefines, file_node, node, "syntax:ctags", 0.8F, fingerprint));
    item.nodes.push_back(std::move(node));
  }
  // The file node goes in last because every edge above is built from it, and moving it earlier
  // would leave those edges reading a moved-from node. It is inserted at the front so that it
  // precedes its symbols.
  item.nodes.insert(item.nodes.begin(), std::move(file_node));
  auto evidence = make_artifact_evidence_ref("ctags", "ctags://" + path, path, tag_file, fingerprint);
  item.claim =
      make_evidence_claim(scope, kSyntaxSourceId,
                          {.claim_type = "structure",
                           .text = "`" + path + "` defines " + std::to_string(symbols.size()) +
                                   " symbol(s) according to the project's ctags artifact: " + join(symbols) + ".",
                           .authority = ClaimAuthority::kStaticTool,
                           .confidence = 0.8,
                           .status = "verified",
                           .paths = {path},
                           .symbols = symbols,
                           .source_fingerprint = fingerprint},
                          std::move(evidence));
  return item;
}

}  // namespace

// Reads only the first two tab-separated fields of a tag line: `main<TAB>src/a.cpp<TAB>...` files
// `main` under `src/a.cpp`. Lines with no tab, a blank name or a path that cannot be normalised
// are skipped, though they still count towards the line limit.
CtagsSymbols parse_ctags_symbols(std::string_view text) {
  CtagsSymbols result;
  std::size_t lines = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (++lines > kTagFileLineLimit) {
      result.bounded = true;
      break;
    }
    if (line.empty() || line.starts_with("!_TAG_")) continue;
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto name = trim_white_space(line.substr(0, tab));
    if (name.empty()) continue;
    auto rest = line.substr(tab + 1);
    const auto file_field = rest.substr(0, rest.find('\t'));
    const auto path = normalize_evidence_path(file_field);
    if (!path) continue;
    auto& names = result.files[*path];
    // Tested before the duplicate check, so once a file has 64 names any further line for it marks
    // the result as bounded, even one that repeats a known name.
    if (names.size() >= kSymbolsPerFileLimit) {
      result.bounded = true;
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return result;
}

std::optional<std::string> find_tag_file(const std::filesystem::path& root) {
  for (const char* name : {"tags", "TAGS", ".tags", ".cache/tags"}) {
    if (is_contained_regular_file(root, name)) return std::string(name);
  }
  return std::nullopt;
}

ProviderOutput collect_syntax_evidence(const ProviderContext& request, const sync::CancellationToken& cancel) {
  const std::filesystem::path root = request.scope.workspace_path;
  const auto tag_file = find_tag_file(root);
  if (!tag_file) return syntax_output(SourceCompletion::kUnsupported);
  auto read = read_contained_file(root, *tag_file, kTagFileByteLimit);
  if (!read.has_value()) {
    return failed_provider_output(std::string(kSyntaxSourceId), SourceCapability::kSyntax,
                                  "the parse artifact could not be read");
  }
  if (cancel.is_cancelled()) return syntax_output(SourceCompletion::kPartial);
  const auto fingerprint = fingerprint_contained_file(*read);
  const auto symbols = parse_ctags_symbols(to_valid_utf8(read->bytes));
  // An empty set means no filter: with no usable request path, every file in the tag file is
  // reported. A rebuild request also ignores the set.
  std::set<std::string, std::less<>> changed;
  for (const auto& path : request.paths) {
    if (auto normalized = normalize_evidence_path(path)) changed.insert(std::move(*normalized));
  }
  const auto scope = project_wide_scope(request.scope);
  std::vector<EvidenceItem> items;
  std::size_t visited = 0;
  for (const auto& [path, names] : symbols.files) {
    // Counts files before the filter below, so the limit covers the first 2,000 paths in map
    // order, whether or not they changed.
    if (visited++ >= kSymbolFileLimit) break;
    if (!request.rebuild && !changed.empty() && !changed.contains(path)) continue;
    items.push_back(file_symbols_item(scope, path, names, *tag_file, fingerprint));
  }
  auto output = syntax_output(symbols.bounded || symbols.files.size() > kSymbolFileLimit ? SourceCompletion::kPartial
                                                                                         : SourceCompletion::kComplete);
  append_evidence_items(output, std::move(items), kSymbolFileLimit);
  if (symbols.bounded) output.diagnostics.push_back({"info", "the parse artifact was read up to its bound"});
  return output;
}

std::optional<std::string> SyntaxEvidenceProvider::unavailable_reason() const {
  return check_syntax_provider_input(false, root_);
}

ProviderOutput SyntaxEvidenceProvider::collect(const ProviderContext& request, const sync::CancellationToken& cancel) {
  return collect_syntax_evidence(request, cancel);
}

}  // namespace qz::project_context
