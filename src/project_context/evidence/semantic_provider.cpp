/*
 * Finds a prebuilt semantic index in the workspace and turns it into claims, nodes and edges.
 * collect_semantic_evidence picks one artifact and branches on its extension: of a SCIP file only
 * the presence is recorded, while an LSIF dump is parsed into symbol names per document.
 * parse_lsif_dump reads the dump line by line, leaves it to DocumentMembership to work out which
 * document a range or result set belongs to, and joins monikers to documents only after the last
 * line. Document URIs go through lsif_document_path, which drops those that do not lead inside the
 * workspace root.
 */
#include "project_context/evidence/semantic_provider.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/evidence_items.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kSemanticSourceId = "semantic";
constexpr std::uint64_t kScipFingerprintLimit = 1024 * 1024;

ProviderOutput semantic_output(SourceCompletion completion) {
  ProviderOutput output;
  output.source_id = std::string(kSemanticSourceId);
  output.capability = SourceCapability::kSemantic;
  output.completion = completion;
  return output;
}

// Case-sensitive, and a name that is nothing but an extension, such as ".scip", does not count.
bool has_index_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const auto extension = std::string_view(name).substr(dot + 1);
  return extension == "lsif" || extension == "scip";
}

// An LSIF id: a string, or a whole number in its decimal form.
std::optional<std::string> lsif_id(const json::Value* value) {
  // Ids become strings so that they can be map keys; the number 7 and the string "7" therefore
  // name the same vertex.
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->as_string()) return *text;
  if (auto number = value->as_i64()) return std::to_string(*number);
  if (auto number = value->as_u64()) return std::to_string(*number);
  return std::nullopt;
}

// A missing member and one that is not a string give the same answer, so callers need a single
// test.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const auto* member = object.find(key);
  if (member == nullptr || member->as_string() == nullptr) return std::nullopt;
  return *member->as_string();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: "a%20b" gives "a b", but a cut-off "%4" or a non-hex "%zz" refuses the whole text
// instead of passing through as it stands.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The local path of a "file:" URL: "file:///p", "file://localhost/p", "file:/p".
std::optional<std::string> file_url_path(std::string_view url) {
  // The caller must already have matched the five characters of "file:", in whatever case; they
  // are cut off unseen here.
  auto rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = rest.substr(0, slash);
    // A URL that names another host does not point at a local file.
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // The query and fragment go before decoding, so an escaped "#" in a file name survives:
  // "/a%23b#L3" is cut to "/a%23b" and decodes to "/a#b".
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto decoded = percent_decode(rest);
  // "%00" decodes to a null character, which would end the path early in system calls.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// Needs at least two characters before the colon, so the drive letter in "C:/x" is not taken for a
// scheme. In "a/b:c" the slash rules it out.
bool looks_like_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; });
}

// Compares whole path components, not characters, so "/work/app2" does not lie within "/work/app"
// although the text begins the same. Both paths must already be in the same form.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Whether the path, or where it does not exist its nearest existing
// ancestor, resolves inside the canonical root.
bool resolves_within(std::filesystem::path path, const std::filesystem::path& canonical_root) {
  while (true) {
    std::error_code error;
    // Does not follow links, so a dangling link counts as existing; canonical then fails on it and
    // the path is refused instead of being judged by its parent.
    const auto status = std::filesystem::symlink_status(path, error);
    if (!error && status.type() != std::filesystem::file_type::not_found) {
      const auto canonical = std::filesystem::canonical(path, error);
      return !error && lies_within(canonical, canonical_root);
    }
    // Climbing goes on only when the entry is missing or the path runs through something that is
    // not a directory. Other errors, such as denied access, refuse the path.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return false;
    // Nothing is left above the filesystem root, so this ends the loop.
    if (!path.has_relative_path()) return false;
    path = path.parent_path();
  }
}

// Which document each range and result set of a dump belongs to. A
// "contains" edge files its targets under its document, and a "next" edge
// files its target under the document of its source. Indexers write a
// document's "contains" edge after its ranges and the "next" edges that
// leave them (and a dump may put an edge before a vertex it names), so an
// edge whose source is not known yet waits until it is; each waiting edge
// is taken once, which keeps the resolution linear in the dump.
class DocumentMembership {
 public:
  // Makes the vertex known first, then files the targets of "contains" edges that were read before
  // it.
  void add_document(const std::string& vertex, const std::string& path) {
    document_of_vertex_[vertex] = path;
    const auto waiting = waiting_contains_.find(vertex);
    if (waiting == waiting_contains_.end()) return;
    // Taken out of the map before filing, so the same targets are not filed a second time.
    auto targets = std::move(waiting->second);
    waiting_contains_.erase(waiting);
    for (const auto& target : targets) file(target, path);
  }

  // A document vertex whose uri maps to no path: what waited for it files
  // nothing.
  void drop_document(const std::string& vertex) { waiting_contains_.erase(vertex); }

  // Targets wait if the source is not known as a document. If it never becomes one, as with a
  // project vertex that contains documents, they stay unfiled, which does no harm to the rest.
  void contains(const std::string& out, std::vector<std::string> targets) {
    if (const auto document = document_of_vertex_.find(out); document != document_of_vertex_.end()) {
      for (const auto& target : targets) file(target, document->second);
      return;
    }
    auto& waiting = waiting_contains_[out];
    waiting.insert(waiting.end(), std::make_move_iterator(targets.begin()), std::make_move_iterator(targets.end()));
  }

  void next(const std::string& out, std::string in) {
    if (const auto member = member_of_.find(out); member != member_of_.end()) {
      // The string is copied because file takes the document by reference and writes to
      // member_of_, the map that this value lives in.
      file(std::move(in), std::string(member->second));
      return;
    }
    waiting_next_[out].push_back(std::move(in));
  }

  // Null means the vertex was not filed. Ask only after the whole dump is read, as a later line
  // can still file the vertex or move it to another document.
  [[nodiscard]] const std::string* document_of(const std::string& vertex) const {
    const auto member = member_of_.find(vertex);
    return member == member_of_.end() ? nullptr : &member->second;
  }

 private:
  // Files the vertex (replacing an earlier document) and, after it, every
  // "next" edge that waited for it, along the whole chain.
  void file(std::string vertex, const std::string& document) {
    // A work list instead of recursion, so a long chain of "next" edges cannot exhaust the call
    // stack. With 2 to 3 and 3 to 4 waiting, filing 2 files 3 and 4 as well.
    std::vector<std::string> pending{std::move(vertex)};
    while (!pending.empty()) {
      auto current = std::move(pending.back());
      pending.pop_back();
      const auto waiting = waiting_next_.find(current);
      if (waiting != waiting_next_.end()) {
        for (auto& target : waiting->second) pending.push_back(std::move(target));
        // Erasing the entry also ends a cycle: when 2 leads to 3 and 3 back to 2, the second visit
        // to 2 finds nothing waiting.
        waiting_next_.erase(waiting);
      }
      member_of_[std::move(current)] = document;
    }
  }

  // Document vertex id to its workspace path.
  std::unordered_map<std::string, std::string> document_of_vertex_;
  // Range or result set id to the path of the document it was filed under.
  std::unordered_map<std::string, std::string> member_of_;
  // Targets of "contains" edges, keyed by a source not yet known as a document.
  std::unordered_map<std::string, std::vector<std::string>> waiting_contains_;
  // Targets of "next" edges, keyed by a source that is not filed yet.
  std::unordered_map<std::string, std::vector<std::string>> waiting_next_;
};

// `artifact` is the index's own relative path, whose fingerprint is given.
StoredClaim semantic_claim(const ContextScope& scope, std::string claim_type, std::string text,
                           std::vector<std::string> symbols, const std::string& evidence_path,
                           const std::string& artifact, const std::string& fingerprint) {
  // The evidence names evidence_path but carries the fingerprint of the index, since the index is
  // what was read and not the source file.
  auto evidence =
      make_artifact_evidence_ref("lsif", "semantic://" + evidence_path, evidence_path, artifact, fingerprint);
  return make_evidence_claim(scope, kSemanticSourceId,
                             {.claim_type = std::move(claim_type),
                              .text = std::move(text),
                              .authority = ClaimAuthority::kStaticTool,
                              .confidence = 0.85,
                              .status = "verified",
                              .paths = {evidence_path},
                              .symbols = std::move(symbols),
                              .source_fingerprint = fingerprint},
                             std::move(evidence));
}

GraphNode artifact_node(const ContextScope& scope, const std::string& relative, const std::string& fingerprint) {
  return make_keyed_node(scope, NodeKind::kConfiguration, "semantic:" + relative, relative, 0.9F, fingerprint);
}

std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Expects a scope already widened to the project, unlike lsif_output, which widens it itself.
ProviderOutput scip_output(const ContextScope& scope, const std::filesystem::path& root, const std::string& relative) {
  auto read = read_contained_file(root, relative, kScipFingerprintLimit + 1);
  if (!read.has_value()) {
    return failed_provider_output(std::string(kSemanticSourceId), SourceCapability::kSemantic,
                                  "the semantic index artifact could not be fingerprinted");
  }
  const auto fingerprint = fingerprint_contained_file(*read);
  EvidenceItem item;
  item.nodes.push_back(artifact_node(scope, relative, fingerprint));
  item.claim = semantic_claim(scope, "dependency",
                              "`" + relative + "` is a SCIP semantic index of " + std::to_string(read->size) +
                                  " bytes. Its presence is recorded; its contents are not decoded in this build, so no "
                                  "cross-reference is derived from it.",
                              {}, relative, relative, fingerprint);
  // Partial even when the read succeeds, because the contents stay undecoded.
  auto output = semantic_output(SourceCompletion::kPartial);
  std::vector<EvidenceItem> items;
  items.push_back(std::move(item));
  append_evidence_items(output, std::move(items), 1);
  output.diagnostics.push_back({"info", "a SCIP artifact is present; only its presence is indexed in this build"});
  return output;
}

ProviderOutput lsif_output(const ProviderContext& request, const std::filesystem::path& root,
                           const std::string& relative) {
  const auto scope = project_wide_scope(request.scope);
  // One byte past the bound is asked for, so that a dump of exactly kLsifByteLimit bytes can be
  // told from a longer one below.
  auto read = read_contained_file(root, relative, kLsifByteLimit + 1);
  if (!read.has_value()) {
    return failed_provider_output(std::string(kSemanticSourceId), SourceCapability::kSemantic,
                                  "the semantic index artifact could not be read");
  }
  const bool cut = read->bytes.size() > kLsifByteLimit;
  // The cut may fall inside a character or a line. to_valid_utf8 below deals with the first, and
  // the parser skips a last line that is no longer valid JSON.
  if (cut) read->bytes.resize(kLsifByteLimit);
  const auto fingerprint = fingerprint_contained_file(*read);
  const auto index = parse_lsif_dump(to_valid_utf8(read->bytes), root);
  std::set<std::string, std::less<>> filter;
  for (const auto& path : request.paths) {
    if (auto normalized = normalize_evidence_path(path)) filter.insert(std::move(*normalized));
  }
  // A request whose paths all fail to normalize leaves the filter empty and is treated as a
  // request for the whole index.
  const bool whole = request.rebuild || filter.empty();
  std::vector<EvidenceItem> items;
  std::size_t taken = 0;
  for (const auto& [document, names] : index.symbols_by_document) {
    if (taken++ >= kLsifDocumentLimit) break;
    if (!whole && !filter.contains(document)) continue;
    EvidenceItem item;
    auto file_node = make_file_node(scope.project_key, scope.workspace_key, document, fingerprint);
    for (const auto& name : names) {
      // The document is part of the key, so a "run" in "src/a.ts" and a "run" in "src/b.ts" stay
      // two nodes.
      auto node = make_keyed_node(scope, NodeKind::kSymbol, document + "#" + name, name, 0.85F, fingerprint);
      node.path = document;
      node.symbol = name;
      item.edges.push_back(
          make_evidence_edge(EdgeKind::kDefines, file_node, node, "semantic:lsif_moniker", 0.85F, fingerprint));
      item.nodes.push_back(std::move(node));
    }
    // Moved in only now, because the edges above still needed file_node; it goes to the front,
    // ahead of its symbols.
    item.nodes.insert(item.nodes.begin(), std::move(file_node));
    item.claim = semantic_claim(scope, "structure",
                                "The project's semantic index resolves " + std::to_string(names.size()) +
                                    " symbol(s) in `" + document + "`: " + join_names(names) + ".",
                                names, document, relative, fingerprint);
    items.push_back(std::move(item));
  }
  // The summary's counts describe the entire index, so a run limited to some paths leaves it out.
  if (whole) {
    EvidenceItem summary;
    summary.nodes.push_back(artifact_node(scope, relative, fingerprint));
    summary.claim =
        semantic_claim(scope, "dependency",
                       "`" + relative + "` is a semantic index covering " + std::to_string(index.documents.size()) +
                           " document(s), " + std::to_string(index.symbol_count) + " symbol(s), and " +
                           std::to_string(index.occurrence_count) + " symbol occurrence(s).",
                       {}, relative, relative, fingerprint);
    items.push_back(std::move(summary));
  }
  const bool partial = cut || index.truncated;
  auto output = semantic_output(partial ? SourceCompletion::kPartial : SourceCompletion::kComplete);
  // The extra place is for the summary item.
  append_evidence_items(output, std::move(items), kLsifDocumentLimit + 1);
  if (partial) output.diagnostics.push_back({"info", "the semantic index artifact was read up to its bound"});
  return output;
}

}  // namespace

// Tries the fixed names first and then other index files directly in the root. Returns a path
// relative to the root, or nothing if the root cannot be resolved or holds no index.
std::optional<std::string> discover_semantic_artifact(const std::filesystem::path& root) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(root, error);
  if (error || !std::filesystem::is_directory(canonical, error)) return std::nullopt;
  for (const char* name : {"index.scip", "dump.lsif", "index.lsif"}) {
    // Both folders are tried before the next name, so ".cache/index.scip" wins over a "dump.lsif"
    // in the root.
    for (const std::string folder : {"", ".cache/"}) {
      const auto candidate = folder + name;
      if (is_contained_regular_file(canonical, candidate)) return candidate;
    }
  }
  std::vector<std::string> names;
  std::filesystem::directory_iterator listing(canonical, error);
  if (error) return std::nullopt;
  for (const auto& entry : listing) {
    auto name = entry.path().filename().string();
    // The name ends up in claim text and node keys, so one that is not valid UTF-8 is passed over.
    if (has_index_extension(name) && is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // Sorted so that the choice among several indexes does not depend on directory order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (is_contained_regular_file(canonical, name)) return name;
  }
  return std::nullopt;
}

// The UNC form has to be tested first: "\\?\UNC\host\share" becomes "\\host\share", while the
// plain rule would leave "UNC\host\share". "\\?\C:\x" becomes "C:\x", and a path without the
// prefix comes back unchanged.
std::string strip_verbatim_prefix(std::string_view path) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (path.size() >= 8 && path.starts_with("\\\\?\\") && lower(path[4]) == 'u' && lower(path[5]) == 'n' &&
      lower(path[6]) == 'c' && path[7] == '\\') {
    return "\\\\" + std::string(path.substr(8));
  }
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

std::optional<std::string> lsif_document_path(std::string_view uri, const std::filesystem::path& root) {
  const auto text = trim_white_space(uri);
  if (text.empty()) return std::nullopt;
  std::filesystem::path path;
  // Only the first five characters are lowered for the comparison, so "FILE:" matches and the path
  // itself keeps its case.
  std::string prefix(text.substr(0, std::min<std::size_t>(5, text.size())));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (prefix == "file:") {
    auto local = file_url_path(text);
    if (!local) return std::nullopt;
    path = *local;
  } else if (looks_like_scheme(text) || text.find("://") != std::string_view::npos) {
    return std::nullopt;
  } else if (text.front() == '/') {
    path = std::string(text);
  } else {
    auto relative = normalize_evidence_path(text);
    if (!relative) return std::nullopt;
    path = root / *relative;
  }
  // Both sides lose the verbatim prefix; otherwise a root that has it would never match a URI that
  // does not.
  const std::filesystem::path stripped_root = strip_verbatim_prefix(root.string());
  const std::filesystem::path stripped_path = strip_verbatim_prefix(path.string());
  std::filesystem::path remainder;
  auto p = stripped_path.begin();
  for (auto r = stripped_root.begin(); r != stripped_root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == stripped_path.end() || *p != *r) return std::nullopt;
  }
  for (; p != stripped_path.end(); ++p) remainder /= *p;
  std::error_code error;
  // The comparison above looks at names only. This one follows links on disk, so a path through a
  // link that leads out of the root is refused too, as is one that climbs out with "..".
  const auto canonical_root = std::filesystem::canonical(root, error);
  if (error || !resolves_within(stripped_path, canonical_root)) return std::nullopt;
  const auto candidate = remainder.string();
  if (!is_valid_utf8(candidate)) return std::nullopt;
  return normalize_evidence_path(candidate);
}

// Takes the last piece that is not blank: "pkg:src/a:Foo.bar" gives "bar", and "Foo#" gives "Foo"
// because the piece after "#" is empty. An identifier made only of separators comes back whole,
// trimmed.
std::string moniker_symbol_name(std::string_view identifier) {
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= identifier.size(); ++i) {
    // The end test comes first, so identifier[i] is not read past the last character.
    if (i == identifier.size() || std::string_view("/:.` #").find(identifier[i]) != std::string_view::npos) {
      const auto piece = trim_white_space(identifier.substr(start, i - start));
      if (!piece.empty()) last = piece;
      start = i + 1;
    }
  }
  return std::string(last.empty() ? trim_white_space(identifier) : last);
}

// Works in two passes. The loop collects documents, memberships, monikers and moniker edges; the
// pairs are joined afterwards, since an edge may stand before the vertices it names. Lines that
// are not JSON objects with a string type and label are skipped, so one bad line does not lose the
// dump.
LsifIndex parse_lsif_dump(std::string_view text, const std::filesystem::path& root) {
  LsifIndex index;
  DocumentMembership membership;
  std::unordered_map<std::string, std::string> identifier_of;
  std::unordered_set<std::string> identifiers;
  std::unordered_set<std::string> known_documents;
  std::vector<std::pair<std::string, std::string>> moniker_pairs;
  std::size_t lines = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank and broken lines count too. The test runs only when there is another line to read, so
    // a dump of exactly kLsifLineLimit lines is not marked truncated.
    if (++lines > kLsifLineLimit) {
      index.truncated = true;
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_white_space(line).empty()) continue;
    auto parsed = json::parse(line);
    if (!parsed.has_value() || !parsed->is_object()) continue;
    const auto& value = *parsed;
    const auto type = string_member(value, "type");
    const auto label = string_member(value, "label");
    if (!type || !label) continue;
    if (*type == "edge") {
      const auto out = lsif_id(value.find("outV"));
      if (!out) continue;
      if (*label == "contains") {
        // Usually an array of ids, but a single bare id is taken as well; array entries that are
        // not ids are dropped.
        const auto* targets = value.find("inVs");
        if (targets == nullptr) continue;
        std::vector<std::string> ids;
        if (const auto* array = targets->as_array()) {
          for (const auto& target : *array) {
            if (auto id = lsif_id(&target)) ids.push_back(std::move(*id));
          }
        } else if (auto id = lsif_id(targets)) {
          ids.push_back(std::move(*id));
        }
        membership.contains(*out, std::move(ids));
      } else if (*label == "next") {
        if (auto in = lsif_id(value.find("inV"))) membership.next(*out, std::move(*in));
      } else if (*label == "moniker" || *label == "textDocument/moniker") {
        // Only noted here as source vertex and moniker vertex; neither needs to have been read
        // yet.
        if (auto in = lsif_id(value.find("inV"))) moniker_pairs.emplace_back(*out, *in);
      }
      continue;
    }
    if (*type != "vertex") continue;
    if (*label == "range") {
      // Counts range vertices as they come, whether or not they are later filed under a document.
      ++index.occurrence_count;
    } else if (*label == "document") {
      const auto id = lsif_id(value.find("id"));
      const auto uri = string_member(value, "uri");
      if (!id || !uri) continue;
      if (auto path = lsif_document_path(*uri, root)) {
        // Two document vertices may map to the same path: it is listed once, but both ids are
        // registered so that their ranges are filed.
        if (known_documents.insert(*path).second) index.documents.push_back(*path);
        membership.add_document(*id, *path);
      } else {
        membership.drop_document(*id);
      }
    } else if (*label == "moniker") {
      const auto id = lsif_id(value.find("id"));
      const auto identifier = string_member(value, "identifier");
      if (!id || !identifier) continue;
      // The set counts distinct identifiers, while the map keeps the one for each vertex id; two
      // monikers with the same identifier are one symbol.
      identifiers.insert(*identifier);
      identifier_of[*id] = *identifier;
    }
  }
  index.symbol_count = identifiers.size();
  // Example: document 1 is "src/a.ts", moniker 4 is "a:run", and the edges are next 2 to 3,
  // moniker 3 to 4 and contains 1 to 2. Filing 2 also files 3, so the pair of 3 and 4 adds "run"
  // to "src/a.ts".
  for (const auto& [out, in] : moniker_pairs) {
    const auto* document = membership.document_of(out);
    const auto identifier = identifier_of.find(in);
    // A moniker whose source was not filed under a workspace document, or whose vertex was not
    // read, adds no name.
    if (document == nullptr || identifier == identifier_of.end()) continue;
    auto& names = index.symbols_by_document[*document];
    if (names.size() >= kLsifSymbolsPerDocument) {
      index.truncated = true;
      // Goes on instead of stopping, as later pairs may belong to documents that still have room.
      continue;
    }
    auto name = moniker_symbol_name(identifier->second);
    // Keeps names in the order first met and drops repeats; the size limit above also bounds this
    // search.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return index;
}

ProviderOutput collect_semantic_evidence(const ProviderContext& request, const sync::CancellationToken& cancel) {
  const std::filesystem::path root = request.scope.workspace_path;
  const auto artifact = discover_semantic_artifact(root);
  if (!artifact) return semantic_output(SourceCompletion::kUnsupported);
  // An index exists but was not read, so the answer is partial and not unsupported.
  if (cancel.is_cancelled()) return semantic_output(SourceCompletion::kPartial);
  if (artifact->ends_with(".scip")) return scip_output(project_wide_scope(request.scope), root, *artifact);
  return lsif_output(request, root, *artifact);
}

// Searches the disk again on each call, so the answer follows an index that appears or goes away.
std::optional<std::string> SemanticEvidenceProvider::unavailable_reason() const {
  if (discover_semantic_artifact(root_)) return std::nullopt;
  return std::string("no semantic index artifact was found");
}

// Takes the workspace root from the request's scope, not from root_, which unavailable_reason
// uses.
ProviderOutput SemanticEvidenceProvider::collect(const ProviderContext& request,
                                                 const sync::CancellationToken& cancel) {
  return collect_semantic_evidence(request, cancel);
}

}  // namespace qz::project_context
