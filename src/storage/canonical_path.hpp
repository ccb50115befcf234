#pragma once
// The canonical path key of an existing file or folder: the key that durable
// records (handover workspace keys, orchestration project keys) use to tell
// whether two paths name the same folder.
//
// Linux paths are case-sensitive, so the key is the resolved path itself:
// absolute, with every link followed and every "." and ".." part removed
// (realpath), as text. Bytes that are not valid UTF-8 become U+FFFD. No case
// folding and no separator rewriting. A path that does not exist (or cannot
// be resolved) has no key: the operating system's error is returned and the
// caller decides what that means.
//
// Reads the file system, writes nothing; callable from any thread.

#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::storage {

Result<std::string, IoError> canonicalize_display_path(std::string_view path);

}  // namespace qz::storage
