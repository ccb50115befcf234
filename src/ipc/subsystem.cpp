#include "ipc/subsystem.hpp"

#include <utility>

#include "core/runtime/runtime.hpp"

namespace qz::ipc {

SetupStep start_task(Place place, std::string_view name, AppTask task) {
  return {place, name, [task = std::move(task)](const SetupContext& context) {
            rt::spawn_detached(context.runtime, task(context.app));
          }};
}

}  // namespace qz::ipc
