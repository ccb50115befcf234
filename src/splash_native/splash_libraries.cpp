/*
 * Loads libraries with dlopen, where RTLD_NOW makes unresolved symbols fail the load instead of a
 * later call.
 */
#include "splash_native/splash_libraries_internal.hpp"

#include <dlfcn.h>

namespace qz::splash_native {

void* open_splash_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* find_splash_symbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace qz::splash_native
