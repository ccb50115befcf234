/*
 * Checks document paths against a session workspace and converts between paths, `file` URIs and
 * session URIs. A relative path is checked first by its text alone and then on disk, where links
 * are followed; a `file` URI is decoded, folded and sent through the same disk check. Containment
 * is tested by comparing whole path components with `root`, which must therefore be canonical
 * itself, or canonical document paths would not match it.
 */
#include "language_services/document_paths.hpp"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "core/unicode_case.hpp"
#include "core/url_dot_segments.hpp"
#include "core/utf8.hpp"

namespace qz::language_services {
namespace {

constexpr const char* kEscapes = "Document path escapes the session workspace";
constexpr const char* kInvalidPath = "Project-relative document path is invalid";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Characters the segments of a `file` URI keep as they are: the unreserved
// and sub-delimiter characters, ':' and '@'. A document's diagnostics are
// found by comparing this text with the URI its server publishes, and
// servers such as clangd escape "[", "]", "|" and "^" when they publish.
bool file_segment_keeps(char c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

// Characters a URL path segment keeps as they are: everything printable in
// ASCII but space, '"', '#', '%', '/', '<', '>', '?', '`', '{' and '}'.
bool url_segment_keeps(char c) {
  // Compared as unsigned, since a plain char may be negative for bytes from 0x80 up. Unlike
  // file_segment_keeps, this set leaves "[", "]", "|" and "^" as they are.
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7F) return false;
  switch (c) {
    case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '`': case '{': case '}':
      return false;
    default:
      return true;
  }
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". Neither `keeps` function accepts '%', so
// the segment must be raw text: an escape already in it would be encoded again, "%20" becoming
// "%2520".
void append_encoded_segment(std::string& out, std::string_view segment, bool (*keeps)(char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : segment) {
    if (keeps(c)) {
      out.push_back(c);
    } else {
      // The shift and mask need an unsigned value; a negative char would index before the start of
      // kHex.
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding without the UTF-8 rule: none on a bad escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape takes three characters counting the '%', so "%4" at the end of the text is refused
    // before the digits are read.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, a '/'.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Only a missing entry is a document not saved yet; a path that runs through a
// file ("README.md/x") cannot be inspected and is refused.
bool is_not_found(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// Whether `path` begins with every component of `root`; the rest when it does.
std::optional<std::filesystem::path> strip_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    // Whole components are compared, so "/work/app2" does not count as lying under "/work/app".
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  // A path equal to the root gives an empty rest, not none; callers that need something below the
  // root must test for that.
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::string join_with_slashes(const std::filesystem::path& relative) {
  std::string joined;
  for (const auto& part : relative) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += to_valid_utf8(part.native());
  }
  return joined;
}

// lstat does not follow a final link, so a dangling link counts as existing. The resolver then
// fails on it in canonical() instead of taking it for a document not saved yet.
bool lstat_exists(const std::filesystem::path& path, std::error_code& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    error.clear();
    return true;
  }
  error = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace

Result<void, std::string> validate_language_id(std::string_view language_id) {
  // The limit is 64 bytes. "c++" and "objective-c" pass; "c sharp" fails on its space.
  if (language_id.empty() || language_id.size() > 64) return fail(std::string("Language id is invalid"));
  for (char c : language_id) {
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '#' || c == '+' || c == '-' || c == '_')) {
      return fail(std::string("Language id is invalid"));
    }
  }
  return {};
}

Result<std::filesystem::path, std::string> validate_relative_document_path(std::string_view text) {
  // System calls such as lstat stop at a NUL, so they would look at a shorter path than the one
  // checked here.
  if (text.empty() || text.find('\0') != std::string_view::npos) return fail(std::string(kInvalidPath));
  std::string slashed(text);
  for (char& c : slashed) {
    // Turning backslashes into slashes first lets "a\..\b" meet the same component checks as
    // "a/../b".
    if (c == '\\') c = '/';
  }
  if (slashed.front() == '/') return fail(std::string("Document path must be project-relative"));
  std::filesystem::path relative;
  bool first = true;
  std::size_t start = 0;
  // When no slash is left, `slash` becomes the size and `start` ends one past it, which stops the
  // loop after the last part.
  while (start <= slashed.size()) {
    const std::size_t slash = std::min(slashed.find('/', start), slashed.size());
    const std::string_view part = std::string_view(slashed).substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    // Refused wherever it stands, even in "a/../b", which would stay inside the workspace.
    if (part == "..") return fail(std::string(kEscapes));
    if (part == ".") {
      // "./a" is refused, while in "a/./b" the dot is dropped and the result is a/b.
      if (first) return fail(std::string(kEscapes));
      continue;
    }
    // A drive prefix names another root, whatever the platform.
    if (first && part.size() >= 2 && is_ascii_alpha(part[0]) && part[1] == ':') return fail(std::string(kEscapes));
    first = false;
    relative /= std::string(part);
  }
  if (relative.empty()) return fail(std::string(kInvalidPath));
  return relative;
}

Result<std::filesystem::path, std::string> resolve_document_in_workspace(const std::filesystem::path& root,
                                                                          const std::filesystem::path& relative) {
  const std::filesystem::path candidate = root / relative;
  std::error_code error;
  if (lstat_exists(candidate, error)) {
    // The canonical path has its links followed, so a link inside the workspace that points out of
    // it fails the next test. The caller gets the target's path, not the link's.
    auto canonical = std::filesystem::canonical(candidate, error);
    if (error) return fail("Cannot resolve document path: " + error.message());
    if (!strip_root(canonical, root)) return fail(std::string(kEscapes));
    if (std::filesystem::is_directory(canonical, error)) return fail(std::string("Document path points to a directory"));
    return canonical;
  }
  if (!is_not_found(error)) return fail("Cannot inspect document path: " + error.message());
  // For a document not saved yet, the nearest existing ancestor is checked in its place. With only
  // /w/a on disk, /w/a/b/new.txt first tries /w/a/b, then resolves /w/a and tests that against the
  // root.
  std::filesystem::path ancestor = candidate.parent_path();
  for (;;) {
    if (ancestor.empty()) return fail(std::string("Document path has no valid workspace parent"));
    if (lstat_exists(ancestor, error)) {
      auto canonical = std::filesystem::canonical(ancestor, error);
      if (error) return fail("Cannot resolve document parent: " + error.message());
      if (!strip_root(canonical, root)) return fail(std::string(kEscapes));
      // Returned as joined, not canonical: links among its existing parents are still in it.
      return candidate;
    }
    if (!is_not_found(error)) return fail("Cannot inspect document parent: " + error.message());
    const auto parent = ancestor.parent_path();
    // The parent of "/" is "/" itself, so without this test the loop would not end.
    if (parent == ancestor) return fail(std::string("Document path has no valid workspace parent"));
    ancestor = parent;
  }
}

Result<std::string, LanguageServiceError> document_file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    return fail(LanguageServiceError::protocol("document path cannot be represented as a URI"));
  }
  std::string uri = "file://";
  for (const auto& part : path.relative_path()) {
    uri.push_back('/');
    // The native bytes are encoded as they are, so a name that is not valid UTF-8 still gets a
    // URI.
    append_encoded_segment(uri, part.native(), file_segment_keeps);
  }
  // Only "/" has no components below its root; it still needs the slash that starts the path.
  if (uri == "file://") uri = "file:///";
  return uri;
}

Result<std::string, LanguageServiceError> directory_file_uri(const std::filesystem::path& path) {
  QZ_TRY(std::string uri, document_file_uri(path));
  // When a relative reference is resolved against a URI without a final slash, the last segment is
  // replaced, so a directory needs one. "/" already ends in a slash and gets no second.
  if (uri.back() != '/') uri.push_back('/');
  return uri;
}

// The session id takes the host's place in the URI and the path follows "/file". Id "s1" with
// "src\a b.ts" gives "://s1/file/src/a%20b.ts" after the scheme.
std::optional<std::string> session_document_uri(std::string_view session_id, std::string_view relative_path) {
  if (session_id.empty()) return std::nullopt;
  std::string uri(kSessionUriScheme);
  uri += "://";
  for (char c : session_id) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // These characters would end or change the host part of the URI, so an id holding one yields
      // no URI instead of an escaped one.
      case ' ': case '\t': case '\n': case '\r': case '#': case '/': case ':': case '<': case '>': case '?':
      case '@': case '[': case '\\': case ']': case '^': case '|': case '%':
        return std::nullopt;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (byte >= 0x80) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0x0F]);
    } else {
      uri.push_back(c);
    }
  }
  uri += "/file";
  std::string slashed(relative_path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (start <= slashed.size()) {
    const std::size_t slash = std::min(slashed.find('/', start), slashed.size());
    const std::string_view part = std::string_view(slashed).substr(start, slash - start);
    start = slash + 1;
    // Empty parts vanish, so "a//b" and "a/b" give the same URI. "." and ".." are not folded here,
    // so the path should already be checked.
    if (part.empty()) continue;
    uri.push_back('/');
    append_encoded_segment(uri, part, url_segment_keeps);
  }
  return uri;
}

// Takes one segment, already split off at '/': a "%2F" decodes to a slash that could no longer be
// told from a separator.
Result<std::string, std::string> decode_uri_segment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (segment.size() - i < 3 || hex_value(segment[i + 1]) < 0 || hex_value(segment[i + 2]) < 0) {
      return fail(std::string("Invalid percent escape in Quillarbor document URI"));
    }
    out.push_back(static_cast<char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2])));
    i += 2;
  }
  // Checked on the whole result, because one character may be spread over several escapes, as in
  // "%C3%A9".
  if (!is_valid_utf8(out)) return fail(std::string("Document URI path is not UTF-8"));
  return out;
}

std::optional<std::filesystem::path> file_uri_path(std::string_view uri) {
  if (!starts_with_ignoring_ascii_case(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // Cuts off the query and the fragment at whichever comes first; when both are absent, both finds
  // give npos and the text stays whole.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_ascii_case(host, "localhost"))) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // Dot segments go before decoding. An encoded slash, as in "a%2F..%2Fb", can therefore still
  // bring ".." components into the path, and check_file_uri_in_workspace folds those.
  auto decoded = percent_decode(remove_url_dot_segments(rest));
  if (!decoded) return std::nullopt;
  return std::filesystem::path(*decoded);
}

Result<std::filesystem::path, std::string> check_file_uri_in_workspace(const std::filesystem::path& root,
                                                                        const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail(std::string("Language service URI is not an absolute file URI"));
  std::vector<std::filesystem::path> kept;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to remove is an error here; it is not dropped as a file system
      // would do at "/".
      if (kept.empty()) return fail(std::string("Language service URI escapes its filesystem root"));
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::filesystem::path normalized = path.root_path();
  for (const auto& part : kept) normalized /= part;
  auto rest = strip_root(normalized, root);
  // The root itself is refused as well, since it leaves no document path below it.
  if (!rest || rest->empty()) return fail(std::string("Language service URI points outside the session workspace"));
  // The folding above looked only at the text; this call follows the links on disk.
  return resolve_document_in_workspace(root, *rest);
}

std::optional<std::string> file_uri_to_session_uri(std::string_view uri, const std::filesystem::path& root,
                                                   std::string_view session_id) {
  if (!uri.starts_with("file:")) return std::nullopt;
  auto path = file_uri_path(uri);
  if (!path) return std::nullopt;
  auto resolved = check_file_uri_in_workspace(root, *path);
  if (!resolved) return std::nullopt;
  // Taken from the resolved path, so a URI that goes through a link inside the workspace yields
  // the session URI of the link's target.
  auto rest = strip_root(*resolved, root);
  if (!rest) return std::nullopt;
  return session_document_uri(session_id, join_with_slashes(*rest));
}

std::optional<std::string> published_relative_path(std::string_view uri, const std::filesystem::path& root) {
  if (!starts_with_ignoring_ascii_case(uri, "file:")) return std::nullopt;
  auto path = file_uri_path(uri);
  if (!path) return std::nullopt;
  // Only a file whose metadata can be read (links followed) is made
  // canonical; a dangling link keeps the path as published.
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(*path, error);
    if (error) return std::nullopt;
    *path = std::move(canonical);
  }
  // A path outside the root gives none, whereas the root itself gives an empty text.
  auto rest = strip_root(*path, root);
  if (!rest) return std::nullopt;
  return join_with_slashes(*rest);
}

std::string workspace_folder_name(const std::filesystem::path& root) {
  std::string name;
  for (const auto& part : root) {
    // Each component overwrites the one before, so the last one stays: "/work/app/" gives "app".
    // For "/" no name is left and "workspace" stands in.
    if (!part.empty() && part != "/") name = to_valid_utf8(part.native());
  }
  return name.empty() ? std::string("workspace") : name;
}

}  // namespace qz::language_services
