#pragma once
// Opener: hands a URL or a path to the desktop (the default browser, the
// program registered for a file type, the file manager). Every part of the
// core that opens something outside goes through it.
//
// Nothing waits for the opened program: a call succeeds once the request
// has been handed over. Failures carry the texts the callers show:
//   open_url     "Failed to open URL: <cause>"
//   open_path    "Failed to open <path>: <cause>"
//   reveal_path  "Failed to reveal <path>: <cause>"
// with <path> as the caller gave it. Only http, https and mailto URLs are
// opened; a path must exist.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::opener {

struct OpenerError {
  std::string message;  // the caller's text, as listed above
  std::string cause;    // the reason alone ("No such file or directory (os error 2)")
  [[nodiscard]] const std::string& display() const { return message; }
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void, OpenerError> open_url(std::string_view url) = 0;
  // A file with its default program, a folder in the file manager.
  virtual Result<void, OpenerError> open_path(const std::filesystem::path& path) = 0;
  // The file manager showing the item selected in its folder. A coroutine:
  // it waits (briefly, without a runtime thread) to learn whether the file
  // manager took the request, and opens the folder otherwise.
  virtual boost::asio::awaitable<Result<void, OpenerError>> reveal_path(std::filesystem::path path) = 0;
};

// Whether `url` is one the opener hands on: scheme http or https (ASCII case
// ignored) followed by "://" and a host, or mailto; no white space or control
// character anywhere.
[[nodiscard]] bool is_openable_url(std::string_view url);

// "file://" and the absolute `path` with every byte other than
// A-Z a-z 0-9 - . _ ~ / percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

}  // namespace qz::opener
