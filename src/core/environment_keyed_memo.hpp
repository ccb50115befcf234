#pragma once
// A value computed from environment variables, kept while none of them
// changes. The computation reads the environment only through the lookup it
// is handed, which records every name it asked for and the value it got; the
// kept value is given out again while each of those names still has that
// value, and computed anew once one differs. For paths that every prompt or
// lifecycle step resolves but that change only with the environment.
//
//   static auto* memo = new EnvironmentKeyedMemo<std::filesystem::path>();
//   std::shared_ptr<const std::filesystem::path> path =
//       memo->get([](const auto& getenv) { return resolve_from(getenv); });

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/guarded.hpp"

namespace qz::core {

// A getenv that records what it read.
using RecordingLookup = std::function<const char*(const char* name)>;

template <class T>
class EnvironmentKeyedMemo {
 public:
  // The kept value, or `compute(lookup)` made into the kept value when the
  // environment it read has changed (or nothing is kept yet). `compute` is
  // called under the memo's lock; it must not ask this memo again.
  template <class Compute>
  std::shared_ptr<const T> get(Compute&& compute) {
    auto kept = kept_.lock();
    if (!*kept || !unchanged((*kept)->read)) {
      Kept made;
      const RecordingLookup lookup = [&made](const char* name) -> const char* {
        const char* value = std::getenv(name);
        made.read.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
        return value;
      };
      made.value = std::make_shared<const T>(std::forward<Compute>(compute)(lookup));
      *kept = std::move(made);
    }
    return (*kept)->value;
  }

 private:
  using Reads = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Kept {
    Reads read;
    std::shared_ptr<const T> value;
  };

  static bool unchanged(const Reads& read) {
    for (const auto& [name, value] : read) {
      const char* now = std::getenv(name.c_str());
      if (now == nullptr ? value.has_value() : !value || *value != now) return false;
    }
    return true;
  }

  sync::Guarded<std::optional<Kept>> kept_;
};

}  // namespace qz::core
