/*
 * Fills a table of PCRE2 function pointers from the shared library on the first call of libpcre2()
 * and returns the same table by reference afterwards.
 */
#include "utils/libpcre2.hpp"

#include "core/shared_library.hpp"

namespace qz::utils {
namespace {

// Each row ties a member of LibPcre2 to its exported symbol; a member added there needs a row
// here, or it keeps its null default.
constexpr SymbolSlot<LibPcre2> kLibPcre2EntryPoints[] = {
    symbol_slot<&LibPcre2::compile>("pcre2_compile_8"),
    symbol_slot<&LibPcre2::code_free>("pcre2_code_free_8"),
    symbol_slot<&LibPcre2::get_error_message>("pcre2_get_error_message_8"),
    symbol_slot<&LibPcre2::jit_compile>("pcre2_jit_compile_8"),
    symbol_slot<&LibPcre2::match_data_create_from_pattern>("pcre2_match_data_create_from_pattern_8"),
    symbol_slot<&LibPcre2::match_data_free>("pcre2_match_data_free_8"),
    symbol_slot<&LibPcre2::match>("pcre2_match_8"),
    symbol_slot<&LibPcre2::get_ovector_pointer>("pcre2_get_ovector_pointer_8"),
    symbol_slot<&LibPcre2::substitute>("pcre2_substitute_8"),
};

LibPcre2 load_libpcre2() {
  const auto library = SharedLibrary::open_or_panic("libpcre2-8.so.0");
  LibPcre2 api;
  library.resolve_all(kLibPcre2EntryPoints, api);
  return api;
}

}  // namespace

const LibPcre2& libpcre2() {
  static const LibPcre2 api = load_libpcre2();
  return api;
}

}  // namespace qz::utils
