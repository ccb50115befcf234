#include "terminal/terminal_messages.hpp"

namespace qz::terminal {
namespace {

// The interface receives the TerminalError prefix in front of the whole message.
TEST(TerminalMessagesTest, TravelAsTerminalError) {
  EXPECT_EQ(spawn_shell_failed("No such file or directory (os error 2)").display(),
            "Terminal error: Failed to spawn shell: No such file or directory (os error 2)");
  EXPECT_EQ(take_writer_failed("").display(), "Terminal error: Failed to take writer: ");
}

}  // namespace
}  // namespace qz::terminal
