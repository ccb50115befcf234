/*
 * Decodes the logo from PNG and prepares it by resizing, rounding its corners and adding a light
 * band or a solid background. The decoder calls libpng through function pointers loaded on first
 * use and returns nothing if a step fails. Images carry straight alpha between functions; the
 * resize premultiplies internally. render_logo_tile keeps transparency so that the tile can be
 * blended onto a frame, whereas flatten_logo yields opaque pixels.
 */
#include "splash_native/logo_image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/shared_library.hpp"
#include "splash_native/logo_image_internal.hpp"

namespace qz::splash_native {

namespace logo_image_detail {

// A pointer added to PngLibrary also needs a row here, or it stays null after loading.
constexpr SymbolSlot<PngLibrary> kPngEntryPoints[] = {
    symbol_slot<&PngLibrary::image_begin_read_from_memory>("png_image_begin_read_from_memory"),
    symbol_slot<&PngLibrary::image_finish_read>("png_image_finish_read"),
    symbol_slot<&PngLibrary::image_free>("png_image_free"),
};

std::optional<PngLibrary> load_png_library(const char* soname) {
  const auto png = SharedLibrary::open(soname);
  if (!png.has_value()) return std::nullopt;
  PngLibrary api;
  if (!png->find_all(kPngEntryPoints, api)) return std::nullopt;
  return api;
}

// Loaded once; null when the library or an entry point is missing, which
// reads as an image that cannot be decoded (no logo).
const PngLibrary* png_library() {
  // A failed load is remembered too: the static is initialised once, so later calls do not try
  // again.
  static const std::optional<PngLibrary> api = load_png_library("libpng16.so.16");
  return api.has_value() ? &*api : nullptr;
}

std::uint8_t saturate(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F)); }

}  // namespace logo_image_detail

std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  const logo_image_detail::PngLibrary* library = logo_image_detail::png_library();
  if (library == nullptr) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (library->image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  // Only 8-bit truecolour (with or without alpha) is accepted: the simplified
  // reader reports palettes, grey and 16-bit through these flags.
  const auto format = image.format;
  const bool truecolour8 = format == PNG_FORMAT_RGB || format == PNG_FORMAT_RGBA;
  if (!truecolour8 || image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    // After a successful begin, libpng holds state that the early returns must release; a
    // completed finish_read releases it by itself.
    library->image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // PNG_IMAGE_SIZE depends on image.format, so RGBA has to be set first to get 4 bytes per pixel.
  // The 16384 limit keeps the size at 2^30 bytes at most.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (library->image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    library->image_free(&image);
    return std::nullopt;
  }
  return out;
}

RgbaImage resize_rgba_bilinear(const RgbaImage& image, int width, int height) {
  RgbaImage out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4, 0);
  if (image.empty()) return out;
  const float sw = static_cast<float>(image.width);
  const float sh = static_cast<float>(image.height);
  for (int j = 0; j < out.height; ++j) {
    // Pixel centres are mapped onto each other, hence the two halves. Going from 2 rows to 4, row
    // 0 maps to -0.25, held at 0, and row 3 to 1.25, where y0 and y1 are both the last row.
    const float sy = std::max((static_cast<float>(j) + 0.5F) * sh / static_cast<float>(out.height) - 0.5F, 0.0F);
    const int y0 = std::min(static_cast<int>(std::floor(sy)), image.height - 1);
    const int y1 = std::min(y0 + 1, image.height - 1);
    const float fy = sy - std::trunc(sy);
    for (int i = 0; i < out.width; ++i) {
      const float sx = std::max((static_cast<float>(i) + 0.5F) * sw / static_cast<float>(out.width) - 0.5F, 0.0F);
      const int x0 = std::min(static_cast<int>(std::floor(sx)), image.width - 1);
      const int x1 = std::min(x0 + 1, image.width - 1);
      const float fx = sx - std::trunc(sx);
      const std::uint8_t* corners[4] = {image.at(x0, y0), image.at(x1, y0), image.at(x0, y1), image.at(x1, y1)};
      const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      float premultiplied[3] = {0, 0, 0};
      float alpha = 0;
      for (int k = 0; k < 4; ++k) {
        const float a = corners[k][3];
        // Weighting colour by alpha keeps the colour of transparent pixels out of the edges:
        // opaque red and transparent black in equal parts sum to 127.5 in both red and alpha, and
        // the division below restores red 255 with alpha 128.
        for (int c = 0; c < 3; ++c) premultiplied[c] += static_cast<float>(corners[k][c]) * a / 255.0F * weights[k];
        alpha += a * weights[k];
      }
      std::uint8_t* px = out.at(i, j);
      for (int c = 0; c < 3; ++c) {
        px[c] = alpha > 0.0F ? logo_image_detail::saturate(premultiplied[c] / alpha * 255.0F) : 0;
      }
      px[3] = logo_image_detail::saturate(alpha);
    }
  }
  return out;
}

float rounded_corner_coverage(int x, int y, int width, int height, float radius) {
  if (!(radius > 0.0F)) return 1.0F;
  const float px = static_cast<float>(x) + 0.5F;
  const float py = static_cast<float>(y) + 0.5F;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float cx = 0;
  float cy = 0;
  // Picks the centre of the nearest corner circle; a pixel outside the corner band on either axis
  // is fully covered.
  if (px < radius) {
    cx = radius;
  } else if (px > w - radius) {
    cx = w - radius;
  } else {
    return 1.0F;
  }
  if (py < radius) {
    cy = radius;
  } else if (py > h - radius) {
    cy = h - radius;
  } else {
    return 1.0F;
  }
  const float distance = std::hypot(px - cx, py - cy);
  // With radius 10, pixel (3, 2) is 9.92 from the centre (10, 10) and gets 0.58, while pixel (2,
  // 2) is 10.61 away and gets 0.
  return std::clamp(radius + 0.5F - distance, 0.0F, 1.0F);
}

RgbaImage render_logo_tile(const RgbaImage& logo, int n, float corner_ratio, float sweep_position,
                           float sweep_strength) {
  RgbaImage tile = resize_rgba_bilinear(logo, n, n);
  // The resize raises a size below 1 to 1, so n is read back before it bounds the loops.
  n = tile.width;
  const float radius = static_cast<float>(n) * std::clamp(corner_ratio, 0.0F, 0.5F);
  if (radius > 0.0F) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const float m = rounded_corner_coverage(x, y, n, n, radius);
        if (m < 1.0F) {
          std::uint8_t* px = tile.at(x, y);
          px[3] = logo_image_detail::saturate(m * static_cast<float>(px[3]));
        }
      }
    }
  }
  if (sweep_strength > 0.0F) {
    // e runs from -1.64 to 0.64, and the band is centred where the projection equals -e. It starts
    // past the bottom-right corner, whose projection is below 1.33, and ends past the top-left one
    // at 0; with a half-width of 0.264 neither end lights a pixel. At position 50, e is -0.5.
    const float e = std::clamp((sweep_position + 45.0F) / 190.0F, 0.0F, 1.0F) * 2.28F - 1.64F;
    const float fn = static_cast<float>(n);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        std::uint8_t* px = tile.at(x, y);
        if (px[3] == 0) continue;
        const float along = (static_cast<float>(x) * 0.906F + static_cast<float>(y) * 0.423F) / fn + e;
        const float l = std::clamp(1.0F - std::fabs(along) / 0.264F, 0.0F, 1.0F);
        if (l <= 0.0F) continue;
        for (int c = 0; c < 3; ++c) {
          const float v = static_cast<float>(px[c]);
          // Moves the channel towards white and leaves alpha alone, so the rounded outline holds:
          // 100 with l = 0.5 and strength 1 becomes 178.
          px[c] = logo_image_detail::saturate(l * sweep_strength * (255.0F - v) + v);
        }
      }
    }
  }
  return tile;
}

RgbaImage flatten_logo(const RgbaImage& logo, Rgb background, float corner_ratio) {
  RgbaImage out = logo;
  const float radius =
      static_cast<float>(std::min(logo.width, logo.height)) * std::clamp(corner_ratio, 0.0F, 0.5F);
  const float bg[3] = {static_cast<float>(background.r), static_cast<float>(background.g),
                       static_cast<float>(background.b)};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint8_t* px = out.at(x, y);
      const float m = rounded_corner_coverage(x, y, out.width, out.height, radius);
      const float a = static_cast<float>(px[3]) / 255.0F * m;
      for (int c = 0; c < 3; ++c) px[c] = logo_image_detail::saturate(a * (static_cast<float>(px[c]) - bg[c]) + bg[c]);
      // Set last, since the blend above still needs the old alpha.
      px[3] = 255;
    }
  }
  return out;
}

void rgba_to_bgra(RgbaImage& image) {
  // The bound skips an incomplete trailing pixel, and an empty buffer runs no step.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    std::swap(image.pixels[i], image.pixels[i + 2]);
    image.pixels[i + 3] = 255;
  }
}

}  // namespace qz::splash_native
