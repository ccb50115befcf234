#include "utils/libutf8proc.hpp"

#include "core/shared_library.hpp"

namespace qz::utils {
namespace {

LibUtf8proc load_libutf8proc() {
  const auto library = SharedLibrary::open_or_panic("libutf8proc.so.2");
  LibUtf8proc api;
  library.resolve("utf8proc_toupper", api.toupper);
  library.resolve("utf8proc_category", api.category);
  library.resolve("utf8proc_decompose_char", api.decompose_char);
  return api;
}

}  // namespace

const LibUtf8proc& libutf8proc() {
  static const LibUtf8proc api = load_libutf8proc();
  return api;
}

}  // namespace qz::utils
