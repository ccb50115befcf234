#include "lib/entry/gate_helper_mode.hpp"

#include <cstdio>
#include <string>

#include "orchestration/command_gate_helper.hpp"

namespace qz::lib {
namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_utf8_argument(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((byte & 0xE0) == 0xC0) {
      length = 2, code = byte & 0x1F, minimum = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, code = byte & 0x0F, minimum = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, code = byte & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

int refuse_gate_helper_start(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return orchestration::kGateHelperBarrierFailed;
}

}  // namespace

std::optional<int> run_command_gate_helper_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr || std::string_view(args[1]) != kGateHelperFlag) return std::nullopt;
  if (args.size() < 3 || !is_utf8_argument(args[2])) {
    return refuse_gate_helper_start("Quillarbor command gate helper is missing its attach barrier name");
  }
  if (args.size() < 4 || !is_utf8_argument(args[3])) {
    return refuse_gate_helper_start("Quillarbor command gate helper is missing its command");
  }
  if (args.size() > 4) return refuse_gate_helper_start("Quillarbor command gate helper received unexpected arguments");
  return orchestration::run_command_gate_helper(args[2], args[3]);
}

}  // namespace qz::lib
