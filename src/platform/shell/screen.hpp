#pragma once
// The monitors of the desktop, as the presenting front end reports them (in
// physical pixels of the virtual desktop). A headless shell has no Screen:
// then the monitor list cannot be obtained.
//
// Registered as managed state by whoever knows the monitors; read from any thread.

#include <mutex>
#include <optional>
#include <vector>

namespace qz::shell {

class ApplicationHandle;

struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

class Screen {
 public:
  void set_monitors(std::vector<Monitor> monitors);
  [[nodiscard]] std::vector<Monitor> monitors() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
};

// The monitors, or nothing when the application has no Screen.
[[nodiscard]] std::optional<std::vector<Monitor>> available_monitors(const ApplicationHandle& app);

}  // namespace qz::shell
