#include "utils/libpcre2.hpp"

#include "core/shared_library.hpp"

namespace qz::utils {
namespace {

LibPcre2 load_libpcre2() {
  const auto library = SharedLibrary::open_or_panic("libpcre2-8.so.0");
  LibPcre2 api;
  library.resolve("pcre2_compile_8", api.compile);
  library.resolve("pcre2_code_free_8", api.code_free);
  library.resolve("pcre2_get_error_message_8", api.get_error_message);
  library.resolve("pcre2_jit_compile_8", api.jit_compile);
  library.resolve("pcre2_match_data_create_from_pattern_8", api.match_data_create_from_pattern);
  library.resolve("pcre2_match_data_free_8", api.match_data_free);
  library.resolve("pcre2_match_8", api.match);
  library.resolve("pcre2_get_ovector_pointer_8", api.get_ovector_pointer);
  library.resolve("pcre2_substitute_8", api.substitute);
  return api;
}

}  // namespace

const LibPcre2& libpcre2() {
  static const LibPcre2 api = load_libpcre2();
  return api;
}

}  // namespace qz::utils
