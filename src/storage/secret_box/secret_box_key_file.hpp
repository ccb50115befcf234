#pragma once
// The key file `.qz.key`: read it, or create it once without a window in
// which another process could see it half written.

#include <filesystem>

#include "core/result.hpp"
#include "storage/secret_box/secret_box.hpp"
#include "storage/secret_box/secret_box_error.hpp"

namespace qz::storage::secret_box_detail {

// Creates `dir` (new folders 0700) and returns the key of `dir/.qz.key`,
// creating the file with fresh random bytes when it does not exist (where a
// link in its place points, when that is a link to a missing file).
Result<SecretBoxKey, SecretBoxError> load_or_create_key_file(const std::filesystem::path& dir);

}  // namespace qz::storage::secret_box_detail
