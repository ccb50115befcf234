#pragma once
// The URIs inside a forwarded request and its answer. On the way out,
// session document URIs become the `file` URIs of their documents and `file`
// URIs are checked to stay inside the workspace; on the way back, `file` URIs
// of workspace documents become session document URIs again, and anything
// else (a library outside the workspace, a directory) stays as the server
// wrote it. Only the string values of "uri", "targetUri", "oldUri" and
// "newUri" are URIs, and in answers also object keys (edits keyed by
// document). All three touch the file system (blocking).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::language_services {

struct SessionWorkspace;

// Depth first, in document order; the first failure ends the walk (earlier
// strings may have been rewritten). Messages: "Invalid Quillarbor document
// URI", "Language service params reference another session", the segment
// and path messages, "Language service params contain an invalid file URI",
// "Language service URI points outside the session workspace".
Result<void, std::string> rewrite_param_uris(json::Value& params, const SessionWorkspace& workspace,
                                             std::string_view session_id);

// params.textDocument.uri = `uri`; null params become an object. "Language
// service params must be an object", "textDocument params must be an object".
Result<void, std::string> inject_text_document_uri(json::Value& params, const std::string& uri);

// Never fails; changes only what maps.
void map_result_uris(json::Value& value, const std::filesystem::path& root, std::string_view session_id);

}  // namespace qz::language_services
