#pragma once
// Where the interface's document names meet the language servers' ones. The
// interface names a document by a session id and a path relative to the
// session's workspace, and sees it as a session document URI
// (quillarbor-file://<session id>/file/<relative path>); a server sees only
// `file` URIs of real paths inside the workspace. Every check here answers
// one message text that the interface is shown as it is.
//
// `file` URIs are the Linux form: file:///abs/path, with an empty host or
// `localhost`; segments are percent-encoded, and decoded bytes are taken as
// they are.
//
// The functions marked blocking touch the file system; the others are pure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "language_services/language_service_error.hpp"

namespace qz::language_services {

inline constexpr std::string_view kSessionUriScheme = "quillarbor-file";

// 1 to 64 bytes of ASCII letters, digits, '#', '+', '-' and '_';
// otherwise "Language id is invalid".
Result<void, std::string> validate_language_id(std::string_view language_id);

// The path made of plain names, '\' read as '/', empty and inner '.'
// components dropped. "Project-relative document path is invalid" (empty, a
// NUL, nothing left), "Document path must be project-relative" (a leading
// '/'), "Document path escapes the session workspace" (a leading '.', any
// '..', a drive such as `C:`).
Result<std::filesystem::path, std::string> validate_relative_document_path(std::string_view text);

// The document under `root` (canonical): an existing one in canonical form,
// links resolved and checked; one not saved yet when its nearest existing
// ancestor resolves inside the root. Blocking.
Result<std::filesystem::path, std::string> resolve_document_in_workspace(const std::filesystem::path& root,
                                                                          const std::filesystem::path& relative);

// file:///a/b%20c of an absolute path; a relative one is the protocol error
// "document path cannot be represented as a URI".
Result<std::string, LanguageServiceError> document_file_uri(const std::filesystem::path& path);
// The same with a trailing '/', for a directory (rootUri, workspace folders).
Result<std::string, LanguageServiceError> directory_file_uri(const std::filesystem::path& path);

// quillarbor-file://<session id>/file/<segments>, '\' read as '/', empty
// pieces skipped, each segment percent-encoded ('%' and '/' included). None
// when the id cannot be a URL host (empty, or a space, '/', '#', '?', '\',
// ':', '@' and the like).
[[nodiscard]] std::optional<std::string> session_document_uri(std::string_view session_id,
                                                              std::string_view relative_path);

// One percent-decoded segment: "Invalid percent escape in Quillarbor
// document URI", "Document URI path is not UTF-8".
Result<std::string, std::string> decode_uri_segment(std::string_view segment);

// The path of a `file` URI (scheme compared without regard to case, host
// empty or `localhost`, query and fragment ignored, dot segments removed);
// none when it is not one.
[[nodiscard]] std::optional<std::filesystem::path> file_uri_path(std::string_view uri);

// The document a `file` URI names, checked to lie inside `root`: "Language
// service URI is not an absolute file URI", "Language service URI escapes its
// filesystem root", "Language service URI points outside the session
// workspace", or the resolution's messages. Blocking.
Result<std::filesystem::path, std::string> check_file_uri_in_workspace(const std::filesystem::path& root,
                                                                        const std::filesystem::path& path);

// The session document URI of a `file:` URI (lower-case scheme) of a file
// inside `root`; none for anything else. Blocking.
[[nodiscard]] std::optional<std::string> file_uri_to_session_uri(std::string_view uri, const std::filesystem::path& root,
                                                                 std::string_view session_id);

// The '/'-joined path inside `root` of a URI a server published (canonical
// when the file exists); none when it is no `file` URI or lies outside. The
// root itself gives "". Blocking.
[[nodiscard]] std::optional<std::string> published_relative_path(std::string_view uri,
                                                                 const std::filesystem::path& root);

// The name of the workspace folder given to a server: the root's last
// component, or "workspace" when it has none.
[[nodiscard]] std::string workspace_folder_name(const std::filesystem::path& root);

}  // namespace qz::language_services
