#pragma once
// Pixel buffers of the splash: RGBA images and one-channel text coverage masks.

#include <cstdint>
#include <vector>

namespace qz::splash_native {

// 4 bytes per pixel in R, G, B, A order, rows top-down without padding.
// A width or height below 1 means an empty image.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] bool empty() const { return width < 1 || height < 1; }
  [[nodiscard]] std::uint8_t* at(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
  [[nodiscard]] const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
};

// One rendered line of text: one byte of coverage (0..255) per pixel, rows
// top-down; `prefix_width` is the pixel width of a leading part of the text
// (0 when none was asked for).
struct TextMask {
  int width = 0;
  int height = 0;
  int prefix_width = 0;
  std::vector<std::uint8_t> coverage;

  [[nodiscard]] std::uint8_t at(int x, int y) const {
    return coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace splash_colours {
inline constexpr Rgb kBackground{0x13, 0x18, 0x24};
inline constexpr Rgb kBorder{0x2A, 0x30, 0x40};
inline constexpr Rgb kAccent{0x7C, 0x3A, 0xED};
inline constexpr Rgb kTitle{0xE4, 0xE4, 0xE7};
inline constexpr Rgb kLabel{0xA1, 0xA1, 0xAA};
inline constexpr Rgb kVersion{0x7A, 0x7A, 0x87};
inline constexpr Rgb kTrack{0x23, 0x2A, 0x38};
}  // namespace splash_colours

}  // namespace qz::splash_native
