/*
 * Walks JSON trees recursively and translates the URI strings in them between the session form and
 * the `file` form. Outgoing params are changed in place and a bad URI stops the walk with an
 * error, while results keep whatever does not map. A session URI is taken apart, checked against
 * the session, decoded and resolved to a document under the workspace root before its `file` URI
 * is built.
 */
#include "language_services/request_uris.hpp"

#include <vector>

#include "core/unicode_case.hpp"
#include "core/url_dot_segments.hpp"
#include "language_services/document_paths.hpp"
#include "language_services/session_workspace.hpp"

namespace qz::language_services {
namespace {

bool is_uri_key(std::string_view key) {
  return key == "uri" || key == "targetUri" || key == "oldUri" || key == "newUri";
}

Result<std::string, std::string> session_uri_to_file_uri(std::string_view uri, const SessionWorkspace& workspace,
                                                         std::string_view session_id) {
  constexpr std::string_view kInvalid = "Invalid Quillarbor document URI";
  // Skips the scheme and its colon; the caller has already matched that prefix.
  std::string_view rest = uri.substr(kSessionUriScheme.size() + 1);
  if (!rest.starts_with("//")) return fail(std::string(kInvalid));
  rest.remove_prefix(2);
  // Cuts at the earlier of '?' and '#'. A missing one gives npos, the largest value, so with
  // neither the text stays whole.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  // Tested before the missing slash, so a URI with a foreign host and no path is reported as
  // another session's.
  if (host != session_id) return fail(std::string("Language service params reference another session"));
  if (slash == std::string_view::npos) return fail(std::string(kInvalid));
  std::vector<std::string_view> segments;
  // Dot segments go before the split: "/file/a/../b.txt" becomes "/file/b.txt", giving "file" and
  // "b.txt". The segments are views into this string, which must outlive them.
  const std::string normalized = remove_url_dot_segments(rest.substr(slash));
  std::string_view path = std::string_view(normalized).substr(1);
  // The `<=` keeps an empty last segment after a trailing slash: "file/" gives "file" and "".
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t next = std::min(path.find('/', start), path.size());
    segments.push_back(path.substr(start, next - start));
    start = next + 1;
  }
  if (segments.size() < 2 || segments.front() != "file") return fail(std::string(kInvalid));
  std::string joined;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // Decoded after the split, so an escaped slash has no say in where segments divide.
    QZ_TRY(std::string decoded, decode_uri_segment(segments[i]));
    if (i > 1) joined.push_back('/');
    joined += decoded;
  }
  QZ_TRY(auto relative, validate_relative_document_path(joined));
  QZ_TRY(auto document, resolve_document_in_workspace(workspace.root, relative));
  auto file_uri = document_file_uri(document);
  if (!file_uri) return fail(file_uri.error().display());
  return std::move(*file_uri);
}

Result<void, std::string> rewrite_uri_string(std::string& text, const SessionWorkspace& workspace,
                                             std::string_view session_id) {
  if (text.size() > 15 && text.starts_with("quillarbor-file:")) {
    QZ_TRY(text, session_uri_to_file_uri(text, workspace, session_id));
    return {};
  }
  // A `file` URI is checked but left as written; strings of other schemes pass unchecked.
  if (starts_with_ignoring_ascii_case(text, "file:")) {
    auto path = file_uri_path(text);
    if (!path) return fail(std::string("Language service params contain an invalid file URI"));
    QZ_TRY_VOID(check_file_uri_in_workspace(workspace.root, *path));
  }
  return {};
}

}  // namespace

Result<void, std::string> rewrite_param_uris(json::Value& params, const SessionWorkspace& workspace,
                                             std::string_view session_id) {
  if (auto* array = params.as_array()) {
    for (auto& element : *array) QZ_TRY_VOID(rewrite_param_uris(element, workspace, session_id));
    return {};
  }
  if (auto* object = params.as_object()) {
    for (auto& [key, value] : *object) {
      if (auto* text = value.as_string(); text != nullptr && is_uri_key(key)) {
        QZ_TRY_VOID(rewrite_uri_string(*text, workspace, session_id));
      }
      // Runs for strings too, where it does nothing: a string is rewritten only as the value of a
      // URI key, not as a bare array element.
      QZ_TRY_VOID(rewrite_param_uris(value, workspace, session_id));
    }
  }
  return {};
}

Result<void, std::string> inject_text_document_uri(json::Value& params, const std::string& uri) {
  if (params.is_null()) params = json::Object{};
  auto* object = params.as_object();
  if (object == nullptr) return fail(std::string("Language service params must be an object"));
  json::Value* document = object->find("textDocument");
  if (document == nullptr) document = &object->insert_or_assign("textDocument", json::Object{});
  auto* fields = document->as_object();
  if (fields == nullptr) return fail(std::string("textDocument params must be an object"));
  // Replaces a URI the caller put there; the other textDocument fields stay.
  fields->insert_or_assign("uri", uri);
  return {};
}

void map_result_uris(json::Value& value, const std::filesystem::path& root, std::string_view session_id) {
  if (auto* array = value.as_array()) {
    for (auto& element : *array) map_result_uris(element, root, session_id);
    return;
  }
  auto* object = value.as_object();
  if (object == nullptr) return;
  // Keys may change, so the object is built anew and swapped in at the end. If two keys map to the
  // same name, the later entry wins.
  json::Object rebuilt;
  for (auto& [key, entry] : *object) {
    std::string name = file_uri_to_session_uri(key, root, session_id).value_or(key);
    if (auto* text = entry.as_string(); text != nullptr && is_uri_key(name)) {
      if (auto mapped = file_uri_to_session_uri(*text, root, session_id)) *text = std::move(*mapped);
    }
    map_result_uris(entry, root, session_id);
    rebuilt.insert_or_assign(std::move(name), std::move(entry));
  }
  *object = std::move(rebuilt);
}

}  // namespace qz::language_services
