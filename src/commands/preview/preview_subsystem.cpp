// Live preview: the dev servers and preview windows.

#include "ipc/subsystem.hpp"
#include "preview/preview_state.hpp"

namespace qz::subsystems {

ipc::Subsystem preview_subsystem() {
  ipc::Subsystem subsystem{.name = "preview"};
  subsystem.state = {ipc::managed_state<preview::PreviewState>(50, "PreviewState")};
  return subsystem;
}

}  // namespace qz::subsystems
