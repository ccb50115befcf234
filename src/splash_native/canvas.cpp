/*
 * Builds RGBA canvases and paints borders, glows, masks, images and pills onto them in software.
 * The shape routines work out a coverage per pixel and hand it to canvas_blend_pixel, which clips
 * and blends, so they may run past the canvas edges. canvas_blend_image_constant walks the raw
 * bytes instead and therefore needs equal sizes. Blends write R, G and B but not alpha, so the 255
 * set by canvas_new survives. Later drawing mixes with what is already there, so call order
 * decides what lies on top.
 */
#include "splash_native/canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qz::splash_native {

namespace canvas_detail {

std::uint8_t blend_channel(std::uint8_t old_value, std::uint8_t colour, float a) {
  const float v = std::round((static_cast<float>(colour) - static_cast<float>(old_value)) * a +
                             static_cast<float>(old_value));
  return static_cast<std::uint8_t>(std::clamp(v, 0.0F, 255.0F));
}

constexpr int kGlowTableSize = 1024;

// The table is indexed by squared distance over squared radius, so canvas_glow needs no square
// root per pixel; the root is taken here, at the middle of each slot. Strength falls linearly from
// 0.27 at the centre to 0.08 at 0.34 of the radius and to 0 at 0.68. Slot 256 has rho = 0.5005 and
// a value near 0.042.
std::array<float, kGlowTableSize> build_glow_falloff() {
  std::array<float, kGlowTableSize> table{};
  for (int i = 0; i < kGlowTableSize; ++i) {
    const float f = (static_cast<float>(i) + 0.5F) / static_cast<float>(kGlowTableSize);
    const float rho = std::sqrt(f);
    float v = 0.0F;
    if (rho <= 0.34F) {
      v = 0.27F - (0.27F - 0.08F) * rho / 0.34F;
    } else if (rho < 0.68F) {
      v = 0.08F - 0.08F * (rho - 0.34F) / 0.34F;
    }
    table[static_cast<std::size_t>(i)] = v;
  }
  return table;
}

}  // namespace canvas_detail

RgbaImage canvas_new(int width, int height, Rgb fill) {
  RgbaImage canvas;
  canvas.width = std::max(width, 0);
  canvas.height = std::max(height, 0);
  canvas.pixels.resize(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 4);
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
    canvas.pixels[i] = fill.r;
    canvas.pixels[i + 1] = fill.g;
    canvas.pixels[i + 2] = fill.b;
    canvas.pixels[i + 3] = 255;
  }
  return canvas;
}

void canvas_blend_pixel(RgbaImage& canvas, int x, int y, Rgb colour, float coverage) {
  // Written as a negation so that a NaN coverage is rejected as well. The bounds test must come
  // before canvas.at is asked for the pixel.
  if (!(coverage > 0.0F) || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  const float a = std::min(coverage, 1.0F);
  std::uint8_t* px = canvas.at(x, y);
  px[0] = canvas_detail::blend_channel(px[0], colour.r, a);
  px[1] = canvas_detail::blend_channel(px[1], colour.g, a);
  px[2] = canvas_detail::blend_channel(px[2], colour.b, a);
}

void canvas_set_pixel(RgbaImage& canvas, int x, int y, Rgb colour) { canvas_blend_pixel(canvas, x, y, colour, 1.0F); }

void canvas_border(RgbaImage& canvas, Rgb colour) {
  for (int x = 0; x < canvas.width; ++x) {
    canvas_set_pixel(canvas, x, 0, colour);
    canvas_set_pixel(canvas, x, canvas.height - 1, colour);
  }
  for (int y = 0; y < canvas.height; ++y) {
    canvas_set_pixel(canvas, 0, y, colour);
    canvas_set_pixel(canvas, canvas.width - 1, y, colour);
  }
}

void canvas_glow(RgbaImage& canvas, float cx, float cy, float radius, float alpha, Rgb colour) {
  if (!(radius > 0.0F) || !(alpha > 0.0F)) return;
  static const auto kFalloff = canvas_detail::build_glow_falloff();
  // The box around the circle is cut to the canvas up front, so an oversized glow visits no pixels
  // outside it. x1 and y1 are exclusive.
  const int x0 = std::max(static_cast<int>(std::floor(cx - radius)), 0);
  const int x1 = std::min(static_cast<int>(std::ceil(cx + radius)), canvas.width);
  const int y0 = std::max(static_cast<int>(std::floor(cy - radius)), 0);
  const int y1 = std::min(static_cast<int>(std::ceil(cy + radius)), canvas.height);
  const float r2 = radius * radius;
  for (int y = y0; y < y1; ++y) {
    const float dy = static_cast<float>(y) + 0.5F - cy;
    for (int x = x0; x < x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5F - cx;
      const float d2 = dx * dx + dy * dy;
      if (d2 >= r2) continue;
      // d2 < r2 holds here, so the scaled ratio stays below 1024 and the index inside the table.
      // With radius 100, a pixel 50 away gives 0.25 x 1024 = slot 256.
      const auto index = static_cast<std::size_t>(static_cast<int>(d2 / r2 * 1024.0F) & 1023);
      canvas_blend_pixel(canvas, x, y, colour, kFalloff[index] * alpha);
    }
  }
}

void canvas_blit_mask(RgbaImage& canvas, const TextMask& mask, int x, int y, Rgb colour, float alpha, int from,
                      int to) {
  if (!(alpha > 0.0F) || mask.height <= 0) return;
  // from and to select mask columns without moving the text: column col lands at x + col whatever
  // from is. An empty or reversed range draws nothing.
  const int first = std::max(from, 0);
  const int last = std::min(to, mask.width);
  for (int row = 0; row < mask.height; ++row) {
    for (int col = first; col < last; ++col) {
      const std::uint8_t c = mask.at(col, row);
      if (c == 0) continue;
      canvas_blend_pixel(canvas, x + col, y + row, colour, static_cast<float>(c) / 255.0F * alpha);
    }
  }
}

void canvas_blit_image(RgbaImage& canvas, const RgbaImage& image, int x, int y, float alpha) {
  if (!(alpha > 0.0F) || image.empty()) return;
  for (int row = 0; row < image.height; ++row) {
    for (int col = 0; col < image.width; ++col) {
      const std::uint8_t* src = image.at(col, row);
      if (src[3] == 0) continue;
      canvas_blend_pixel(canvas, x + col, y + row, Rgb{src[0], src[1], src[2]},
                         static_cast<float>(src[3]) / 255.0F * alpha);
    }
  }
}

void canvas_fill_pill(RgbaImage& canvas, int left, int top, int width, int height, Rgb colour) {
  if (width <= 0 || height <= 0) return;
  // r is half the shorter side, so the axis has no length across that side and the clamps below
  // get ordered bounds.
  const float r = static_cast<float>(std::min(width, height)) / 2.0F;
  // The axis between the two end circles' centres.
  const float ax0 = static_cast<float>(left) + r;
  const float ax1 = static_cast<float>(left + width) - r;
  const float ay0 = static_cast<float>(top) + r;
  const float ay1 = static_cast<float>(top + height) - r;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      const float dx = px - std::clamp(px, ax0, ax1);
      const float dy = py - std::clamp(py, ay0, ay1);
      // Distance from the pixel centre to the axis, with a one-pixel ramp at the edge. In a 20 x 6
      // pill at (0, 0), r is 3: pixel (10, 0) is 2.5 away and gets 1, pixel (1, 0) is 2.92 away
      // and gets 0.58, pixel (0, 0) is 3.54 away and gets 0.
      const float coverage = std::clamp(r + 0.5F - std::sqrt(dx * dx + dy * dy), 0.0F, 1.0F);
      canvas_blend_pixel(canvas, x, y, colour, coverage);
    }
  }
}

void canvas_blend_image_constant(RgbaImage& canvas, const RgbaImage& over, int alpha) {
  const int a = std::clamp(alpha, 0, 255);
  // Both images are read with one byte index, so a size mismatch returns with the canvas
  // unchanged.
  if (a == 0 || canvas.width != over.width || canvas.height != over.height) return;
  const float share = static_cast<float>(a) / 255.0F;
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      canvas.pixels[i + c] = canvas_detail::blend_channel(canvas.pixels[i + c], over.pixels[i + c], share);
    }
  }
}

}  // namespace qz::splash_native
