#pragma once
// Writing a whole buffer to a file descriptor.

#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz {

// Writes every byte of `bytes` to `fd`, continuing after short writes and
// retrying a write that a signal interrupted (EINTR). Fails with the error of
// the first write that fails otherwise; what was written before it stays
// written. Neither closes nor syncs `fd`.
Result<void, IoError> write_all(int fd, std::string_view bytes);

}  // namespace qz
