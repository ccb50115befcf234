#pragma once
// SharedLibrary: a shared library opened when it is first needed instead of
// at exec. Every library the executable links costs each start its loading
// and relocation, so those that nothing needs before the first command is
// answered are opened on first use. An opened library is never closed: its
// global state outlives every caller.

#include <string>

#include "core/result.hpp"

namespace qz {

class SharedLibrary {
 public:
  // Opens `soname` (for example "libsqlite3.so.0"); fails with the loader's
  // text when it cannot be loaded.
  static Result<SharedLibrary, std::string> open(const char* soname);

  // The same for a dependency of the installation, which the program could
  // as well have linked: a library that cannot be loaded is a panic naming it.
  static SharedLibrary open_or_panic(const char* soname);

  // Sets `entry` to the entry point `symbol` (a function pointer of type F);
  // false, and `entry` null, when the library has none of that name.
  template <class F>
  bool find(const char* symbol, F& entry) const {
    entry = reinterpret_cast<F>(find_symbol(symbol));
    return entry != nullptr;
  }

  // The same; a missing entry point is a panic naming library and symbol.
  template <class F>
  void resolve(const char* symbol, F& entry) const {
    if (!find(symbol, entry)) panic_missing(symbol);
  }

  [[nodiscard]] const char* soname() const { return soname_; }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  [[nodiscard]] void* find_symbol(const char* symbol) const;
  [[noreturn]] void panic_missing(const char* symbol) const;

  const char* soname_;
  void* handle_;
};

}  // namespace qz
