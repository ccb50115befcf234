#pragma once
// TextRenderer: renders one line of text into a coverage mask with a system
// sans-serif face (the splash's texts; an ampersand is just a character).
// Owned and used by one thread (the splash renderer); not thread-safe.

#include <memory>
#include <optional>
#include <string_view>

#include "splash_native/rgba_image.hpp"

namespace qz::splash_native {

class TextRenderer {
 public:
  // Finds and loads the regular (400) and semibold (600) faces; nothing when
  // no usable font exists on the system.
  static std::optional<TextRenderer> open();

  TextRenderer(TextRenderer&&) noexcept;
  TextRenderer& operator=(TextRenderer&&) noexcept;
  ~TextRenderer();

  // `text` (UTF-8) at a character height of `size` pixels and CSS-style
  // `weight`; the mask is as wide as the text's advance and as high as the
  // face's line. With `prefix_chars` > 0 the mask records the pixel width of
  // the text's first that many characters. Nothing for an empty text, a
  // size below 1 or a glyph failure.
  [[nodiscard]] std::optional<TextMask> render_text_mask(std::string_view text, int size, int weight,
                                                         int prefix_chars = 0) const;

  struct Impl;

 private:
  explicit TextRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::splash_native
