#pragma once
// The raw embedded files, as the generated asset source lists them.

#include <span>

namespace qz::shell::detail {

struct EmbeddedFile {
  const char* path;  // relative to the asset folder, '/'-separated
  const unsigned char* begin;
  const unsigned char* end;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace qz::shell::detail
