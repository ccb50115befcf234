#pragma once
// The interface assets compiled into the binary (every file below
// src/platform/shell/assets/ at build time). Dropping an interface build into
// that folder and rebuilding replaces the placeholder page.

#include <cstddef>
#include <span>
#include <string_view>

namespace qz::shell {

struct Asset {
  std::string_view path;          // relative, '/'-separated: "index.html", "assets/app.js"
  std::string_view content_type;  // from the file name's extension
  std::span<const unsigned char> bytes;
};

// The asset for a request path ("/" and "/dir/" mean their index.html; the
// path is already percent-decoded). Null when there is none.
[[nodiscard]] const Asset* find_asset(std::string_view request_path);

// Every embedded asset, sorted by path.
[[nodiscard]] std::span<const Asset> embedded_assets();

}  // namespace qz::shell
