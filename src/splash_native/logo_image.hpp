#pragma once
// The splash logo: the embedded PNG and the image operations that turn it
// into the static logo and the intro's animated tile.

#include <cstdint>
#include <optional>
#include <span>

#include "splash_native/rgba_image.hpp"

namespace qz::splash_native {

// The logo compiled into the binary (a 256 x 256 RGBA PNG).
[[nodiscard]] std::span<const std::uint8_t> embedded_logo_png();

// Decodes a PNG of 8-bit RGB (alpha 255 added) or 8-bit RGBA; any other
// colour type or bit depth, and any damage, gives nothing.
[[nodiscard]] std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// Bilinear resize to w x h (each at least 1) with premultiplied alpha.
[[nodiscard]] RgbaImage resize_rgba_bilinear(const RgbaImage& image, int width, int height);

// Corner coverage of pixel (x, y) of an n x n (or w x h) tile with corner
// radius r: 1 outside the corner squares.
[[nodiscard]] float rounded_corner_coverage(int x, int y, int width, int height, float radius);

// The intro's logo at n x n: resized, corners rounded by `corner_ratio` of
// n, with a light band crossing it at `sweep_position` (-45..145) and
// `sweep_strength`.
[[nodiscard]] RgbaImage render_logo_tile(const RgbaImage& logo, int n, float corner_ratio, float sweep_position,
                                         float sweep_strength);

// The static splash's logo: flattened onto `background` with rounded corners;
// alpha 255 everywhere.
[[nodiscard]] RgbaImage flatten_logo(const RgbaImage& logo, Rgb background, float corner_ratio);

// Swaps R and B of every pixel and sets alpha 255 (for a presenter that wants BGRA).
void rgba_to_bgra(RgbaImage& image);

inline constexpr float kLogoCornerRatio = 3.0F / 14.0F;

}  // namespace qz::splash_native
