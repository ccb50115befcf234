#include "platform/shell/main_loop.hpp"

#include <future>
#include <thread>

namespace qz::shell {
namespace {

// Work posted from another thread must run on the thread inside run(), and
// stop() from another thread must end run().
TEST(MainLoopTest, RunsPostedWorkOnTheLoopThreadUntilStopped) {
  MainLoop loop;
  std::promise<std::thread::id> ran_on;
  std::thread::id loop_thread_id;
  std::thread loop_thread([&] {
    loop_thread_id = std::this_thread::get_id();
    loop.run();
  });
  std::thread poster([&] {
    EXPECT_TRUE(loop.post([&] {
      EXPECT_TRUE(loop.is_loop_thread());
      ran_on.set_value(std::this_thread::get_id());
    }));
  });
  poster.join();
  auto id = ran_on.get_future().get();
  loop.stop();
  loop_thread.join();
  EXPECT_EQ(id, loop_thread_id);
  EXPECT_FALSE(loop.is_loop_thread());
}

// A stop that arrives before the loop thread reaches run() must not be lost,
// or the thread waiting to join it hangs.
TEST(MainLoopTest, StopBeforeRunMakesRunReturn) {
  MainLoop loop;
  loop.stop();
  loop.run();
  // And the loop can run again afterwards.
  bool ran = false;
  loop.post([&] {
    ran = true;
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(ran);
}

// Answers of long-running tasks may arrive after the shell is gone: posting
// then must neither crash nor run the task.
TEST(MainLoopTest, PosterOutlivingTheLoopDropsTasks) {
  std::optional<LoopPoster> poster;
  {
    MainLoop loop;
    poster = loop.poster();
  }
  auto marker = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_FALSE(poster->post([&ran, marker] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(marker.use_count(), 1);  // the dropped task released what it held
}

}  // namespace
}  // namespace qz::shell
