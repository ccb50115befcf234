#pragma once
// The libpng entry points of the logo's decoding, resolved from the shared
// library at its first use instead of at exec: a headless start never paints.

#include <png.h>

#include <optional>

namespace qz::splash_native::logo_image_detail {

struct PngLibrary {
  decltype(&png_image_begin_read_from_memory) image_begin_read_from_memory = nullptr;
  decltype(&png_image_finish_read) image_finish_read = nullptr;
  decltype(&png_image_free) image_free = nullptr;
};

// The entry points of `soname` (the logo uses "libpng16.so.16"); nothing when
// the library is missing or lacks one of them, which reads as an image that
// cannot be decoded (no logo).
std::optional<PngLibrary> load_png_library(const char* soname);

}  // namespace qz::splash_native::logo_image_detail
