#pragma once
// The font and image libraries of the splash painting (fontconfig, FreeType,
// libpng) are resolved from the shared libraries at their first use instead
// of at exec: a headless start never paints, and mapping the three (with
// zlib, brotli and expat behind them) cost every start about 0.4 ms. These
// are the two halves of that resolution; the entry points themselves are
// listed beside their users (text_renderer.cpp, logo_image.cpp).

namespace qz::splash_native {

// The library loaded for the life of the process (never unloaded: its global
// state outlives every painting); null when it is missing.
void* open_splash_library(const char* name);
void* find_splash_symbol(void* library, const char* name);

// Sets `target` to the entry point `name`; false when the library lacks it.
template <class F>
bool resolve_splash_symbol(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(find_splash_symbol(library, name));
  return target != nullptr;
}

}  // namespace qz::splash_native
