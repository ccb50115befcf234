// The logo's bytes, pulled in by the assembler (see CMakeLists.txt).
// Content hash: QZ_SPLASH_LOGO_SHA.

#include "splash_native/logo_image.hpp"

asm(".section .rodata.qz_splash_logo,\"a\",@progbits\n"
    ".globl qz_splash_logo_begin\n.hidden qz_splash_logo_begin\n"
    ".globl qz_splash_logo_end\n.hidden qz_splash_logo_end\n"
    "qz_splash_logo_begin:\n.incbin \"" QZ_SPLASH_LOGO_PATH "\"\nqz_splash_logo_end:\n"
    ".previous\n");

extern "C" const unsigned char qz_splash_logo_begin[];
extern "C" const unsigned char qz_splash_logo_end[];

namespace qz::splash_native {

std::span<const std::uint8_t> embedded_logo_png() {
  static constexpr const char* kHash = QZ_SPLASH_LOGO_SHA;
  (void)kHash;
  return {qz_splash_logo_begin, static_cast<std::size_t>(qz_splash_logo_end - qz_splash_logo_begin)};
}

}  // namespace qz::splash_native
