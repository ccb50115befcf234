#pragma once
// replace_json_file: one value written as an indented JSON file through a
// temporary beside it, for the small JSON files of the practice studio (a
// cabinet's `ignored.json`, ...). Not for settings.json, which has its own
// writer.
//
// The temporary is created new (O_EXCL), flushed and renamed over the
// target in one step, so the target is always either the old or the new
// complete file. A new file gets 0666 less the creation mask and missing
// folders 0777 less it, as the user's own programs make them; a replaced
// file keeps its mode. Failure texts: "Failed to create directory
// <parent>: <reason>", "Failed to write <folder>/.<name>.tmp: <reason>"
// (the temporary's stable name, without its unique suffix), "Failed to
// save <path>: <reason>". Callers that may write one target from several
// threads serialise themselves.

#include <filesystem>
#include <string>

#include "core/json/codec.hpp"
#include "core/json/indent.hpp"
#include "core/result.hpp"

namespace qz::settings {

// The indented text `text` written to `path`.
Result<void, std::string> replace_json_file_text(const std::filesystem::path& path, const std::string& compact_text);

template <class T>
Result<void, std::string> replace_json_file(const std::filesystem::path& path, const T& value) {
  return replace_json_file_text(path, json::encode_text(value));
}

}  // namespace qz::settings
