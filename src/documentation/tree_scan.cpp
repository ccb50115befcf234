#include "documentation/documentation_internal.hpp"
#include "documentation/tree_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "core/utf8.hpp"
#include "documentation/field_rules.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/scan_cache.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::documentation {
namespace {

using namespace internal;

std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

bool is_skipped_name(std::string_view name) {
  return name == "README.md" || name == "docu.json" || (name.size() > 4 && name.starts_with('.') && name.ends_with(".tmp"));
}

bool has_md_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// A candidate and, when the walk could read it, the identity of its file.
struct Candidate {
  std::string path;
  std::optional<fs::FileStamp> identity;
};

struct Walk {
  std::filesystem::path root;
  std::vector<Candidate> candidates;
  std::vector<std::string> warnings;
};

// Lists the open directory `directory_fd` (`directory` on disk, `relative`
// below the root) and everything below it. Subfolders are opened beneath
// their parent's descriptor without following a link, so the identities
// taken here belong to files reached without one.
DocResult<void> collect_documentation_files(Walk& walk, fs::UniqueFd directory_fd,
                                            const std::filesystem::path& directory, const std::string& relative,
                                            int level) {
  if (level > kMaxDocumentationDepth) {
    walk.warnings.push_back(display(directory) + " exceeded the maximum documentation depth");
    return {};
  }
  const int listed_fd = directory_fd.get() < 0 ? -1 : ::dup(directory_fd.get());
  DIR* listing = listed_fd < 0 ? nullptr : ::fdopendir(listed_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (listed_fd >= 0) ::close(listed_fd);
    return fail(DocumentationError::io(errno_text(error)));
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(listing);
      if (error != 0) return fail(DocumentationError::io(errno_text(error)));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name), entry->d_type);
  }
  for (const auto& [name, type] : entries) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    unsigned char kind = type;
    if (kind == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(directory_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(DocumentationError::io(errno_text(errno)));
      }
      kind = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    if (kind == DT_LNK) {
      walk.warnings.push_back(display(directory / name) + " is a symlink and was ignored");
      continue;
    }
    if (kind == DT_DIR) {
      fs::UniqueFd sub(::openat(directory_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return fail(DocumentationError::io(errno_text(errno)));
      QZ_TRY_VOID(collect_documentation_files(walk, std::move(sub), directory / name, child, level + 1));
      continue;
    }
    if (is_valid_utf8(name) && is_skipped_name(name)) continue;
    if (has_md_extension(name)) {
      const std::string portable = portable_relative_path(child);
      auto placed = validate_document_placement(portable);
      if (placed) {
        std::optional<fs::FileStamp> identity;
        struct stat info {};
        if (::fstatat(directory_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
          identity = fs::FileStamp::of(info);
        }
        walk.candidates.push_back({std::move(*placed), identity});
      } else {
        walk.warnings.push_back(placed.error().message());
      }
    }
    // After every file, whatever its extension: a folder below that filled
    // the list ends this folder's listing at its next file too.
    if (walk.candidates.size() >= kMaxScannedDocuments) return {};
  }
  return {};
}

// Candidates sort component by component, bytewise; a component that is a
// prefix of another sorts first.


// resolve_existing_document with the root's canonical form already known
// (a scan resolves every candidate against the same root); `root_error` is
// the failure of that canonicalisation.
DocResult<std::filesystem::path> resolve_in_root(const std::filesystem::path& root,
                                                 const std::optional<std::filesystem::path>& canonical_root,
                                                 std::string_view relative, std::error_code root_error) {
  QZ_TRY_VOID(validate_relative_document_path(relative));
  if (auto checked = documentation::check_documentation_components(root, relative); !checked) {
    return fail(DocumentationError::from_message(std::move(checked).error()));
  }
  const std::string joined_text = slash_joined(relative);
  const std::filesystem::path joined = root / joined_text;
  struct stat info {};
  if (::lstat(joined.c_str(), &info) != 0) return fail(DocumentationError::not_found(portable_relative_path(joined_text)));
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    return fail(DocumentationError::invalid_path(portable_relative_path(joined_text) + " is not a regular Markdown file"));
  }
  if (!canonical_root) return fail(DocumentationError::io(root_error.message()));
  // Every component below the root was just seen not to be a link and the
  // path holds only plain names, so its canonical form is the canonical
  // root joined with it: no resolution per file (a scan reads thousands).
  const std::filesystem::path canonical = (*canonical_root / joined_text).lexically_normal();
  if (!is_within(canonical, *canonical_root)) {
    return fail(DocumentationError::invalid_path("document escapes documentation root"));
  }
  return joined;
}

// A candidate's text read through a descriptor opened beneath `root_fd`
// (no link followed at any component), or the failure that sends the caller
// to the checks by path (nothing): a refused open, anything but a regular
// file.
std::optional<Result<std::string, IoError>> read_beneath(const fs::UniqueFd& root_fd, std::string_view relative) {
  if (!root_fd || !validate_relative_document_path(relative)) return std::nullopt;
  auto fd = fs::open_beneath(root_fd.get(), slash_joined(relative), O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fs::read_all(fd->get(), kMaxDocumentBytes + 1);
}

}  // namespace

std::string portable_relative_path(std::string_view path) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == "." || piece == ".." || !is_valid_utf8(piece)) continue;
    if (!first) out += '/';
    out += piece;
    first = false;
  }
  return out;
}

std::string portable_document_path(std::string_view relative) {
  return portable_relative_path(slash_joined(relative));
}

DocResult<std::filesystem::path> resolve_existing_document(const std::filesystem::path& root,
                                                           std::string_view relative) {
  std::error_code error;
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, error);
  return resolve_in_root(root, error ? std::nullopt : std::optional(canonical_root), relative, error);
}

DocResult<DocumentationScanResult> scan_documentation_tree(const std::filesystem::path& root) {
  QZ_TRY(SharedScanResult shared, scan_documentation_shared(root));
  DocumentationScanResult result;
  result.documents.reserve(shared.documents.size());
  for (const auto& document : shared.documents) result.documents.push_back(*document);
  result.warnings = std::move(shared.warnings);
  return result;
}

DocResult<SharedScanResult> scan_documentation_shared(const std::filesystem::path& root) {
  SharedScanResult result;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return result;
  Walk walk{root, {}, {}};
  // The root as given, links followed (a root that is a link to a folder is
  // still scanned); everything below it is opened beneath it.
  QZ_TRY_VOID(collect_documentation_files(
      walk, fs::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root, "", 0));
  {
    std::vector<std::pair<std::vector<std::string_view>, Candidate*>> keyed;
    keyed.reserve(walk.candidates.size());
    for (auto& candidate : walk.candidates) keyed.emplace_back(path_pieces(candidate.path), &candidate);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Candidate> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(*entry.second));
    walk.candidates = std::move(sorted);
  }
  if (walk.candidates.size() > kMaxScannedDocuments) walk.candidates.resize(kMaxScannedDocuments);

  std::error_code root_error;
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, root_error);
  const std::optional<std::filesystem::path> known_root =
      root_error ? std::nullopt : std::optional<std::filesystem::path>(canonical_root);
  std::vector<std::string> warnings = std::move(walk.warnings);
  std::set<std::string> seen;
  std::set<std::string> duplicated;
  std::vector<SharedDocument> documents;
  // One descriptor on the root for the whole scan: each document is opened
  // beneath it without following a link at any component, so what is read
  // is what was checked, at a fraction of the path look-ups of checking
  // every component by path first.
  fs::UniqueFd root_fd(known_root ? ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  const std::string cache_root = root.lexically_normal().native();
  const auto scanned_at = std::chrono::system_clock::now();
  std::set<std::string, std::less<>> scanned_paths;
  for (const auto& [candidate, identity] : walk.candidates) {
    scanned_paths.insert(candidate);
    SharedDocument document = identity ? cached_document(cache_root, candidate, *identity) : nullptr;
    if (!document) {
      std::optional<Result<std::string, IoError>> read = read_beneath(root_fd, candidate);
      if (!read) {
        // Refused or gone: the checks by path name the fault (a removed file
        // fails the scan; a link fails it as not allowed).
        QZ_TRY(std::filesystem::path path, resolve_in_root(root, known_root, candidate, root_error));
        auto by_path = fs::read_file(path, {.no_follow = true, .max_bytes = kMaxDocumentBytes + 1});
        read = by_path ? Result<std::string, IoError>(std::move(*by_path))
                       : Result<std::string, IoError>(fail(std::move(by_path).error().io));
      }
      auto& text = *read;
      const std::string portable = portable_relative_path(candidate);
      if (!text && text.error().os_code() == EFBIG) {
        warnings.push_back(portable + ": " +
                           DocumentationError::invalid_document(portable + " exceeds the 2097152-byte limit").message());
        continue;
      }
      if (!text) {
        warnings.push_back(portable + " could not be read: " + text.error().display());
        continue;
      }
      if (!is_valid_utf8(*text)) {
        warnings.push_back(portable + " could not be read: stream did not contain valid UTF-8");
        continue;
      }
      auto parsed = parse_document(*text, portable);
      if (!parsed) {
        warnings.push_back(portable + ": " + parsed.error().message());
        continue;
      }
      document = std::make_shared<const DocumentationDocument>(std::move(*parsed));
      if (identity) remember_document(cache_root, candidate, *identity, document, scanned_at);
    }
    const std::string& portable = document->relative_path;
    if (!seen.insert(document->id).second) {
      duplicated.insert(document->id);
      warnings.push_back(portable + " has duplicate document id " + document->id +
                         "; every copy with that id was excluded");
    }
    documents.push_back(std::move(document));
  }
  if (documents.size() == kMaxScannedDocuments) {
    warnings.push_back("documentation scan stopped at the 10000-document safety limit");
  }
  keep_only_scanned(cache_root, scanned_paths);
  std::erase_if(documents, [&](const SharedDocument& d) { return duplicated.contains(d->id); });
  std::stable_sort(documents.begin(), documents.end(), [](const auto& a, const auto& b) {
    return a->relative_path < b->relative_path;
  });
  result.documents = std::move(documents);
  result.warnings = std::move(warnings);
  return result;
}

documentation::DocumentationScan documentation_scan() {
  return [](const documentation::DocumentationRoot& root)
             -> Result<std::vector<documentation::CataloguedDocument>, std::string> {
    auto scanned = scan_documentation_tree(root.folder);
    if (!scanned) return fail(scanned.error().message());
    std::vector<documentation::CataloguedDocument> catalogued;
    catalogued.reserve(scanned->documents.size());
    for (auto& d : scanned->documents) {
      documentation::CataloguedDocument entry;
      entry.document = scoring::DocumentationDocument{.id = d.id,
                                                      .title = d.title,
                                                      .description = d.description,
                                                      .tags = d.tags,
                                                      .features = d.features,
                                                      .application_sections = d.application_sections,
                                                      .source_paths = d.source_paths,
                                                      .relative_path = d.relative_path,
                                                      .content = std::move(d.content)};
      entry.category = std::string(category_name(d.category));
      entry.revision = d.revision;
      entry.archived = d.status == DocumentationStatus::kArchived;
      catalogued.push_back(std::move(entry));
    }
    return catalogued;
  };
}

}  // namespace qz::documentation
