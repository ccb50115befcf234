/*
 * Loads a library through the dynamic loader and looks up its symbols, reporting a failed load as
 * an error text or as a panic.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

#include "core/panic/panic.hpp"

namespace qz {

Result<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // RTLD_NOW binds every undefined function during the load, so an unresolved one fails here
  // instead of at its first call.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    return fail(std::string(text != nullptr ? text : "unknown error"));
  }
  return SharedLibrary(soname, handle);
}

SharedLibrary SharedLibrary::open_or_panic(const char* soname) {
  auto library = open(soname);
  if (!library.has_value()) QZ_PANIC("{} could not be loaded: {}", soname, library.error());
  return *library;
}

void* SharedLibrary::find_symbol(const char* symbol) const { return ::dlsym(handle_, symbol); }

void SharedLibrary::panic_missing(const char* symbol) const {
  QZ_PANIC("{} lacks the entry point {}", soname_, symbol);
}

}  // namespace qz
