/*
 * Runs the collection of a gate's two output streams against real pipes. Each reader is a task on
 * the runtime, while separate threads feed the write ends, and collecting waits for both tasks and
 * joins their bytes or reports one error. A stream ends only when its write end is closed, so each
 * helper settles who closes it. Decoding the bytes to text is tested on its own at the end.
 */
#include "orchestration/gates/gate_output_collection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "orchestration/gates/gate_output_reader.hpp"
#include "support/block_on.hpp"

namespace qz::orchestration {
namespace {

class GateOutputCollectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Writers are joined while the runtime still runs, since a writer blocked on a full pipe needs
    // its reader to go on draining.
    for (auto& writer : writers_) writer.join();
    runtime_->shutdown();
  }

  // A reader task on a real pipe, and the pipe's write end.
  GateStreamTask reader(int& write_end) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The caller takes over the write end and must close it, or the reader never sees the end of
    // the stream.
    write_end = ends[1];
    return rt::spawn(runtime_->executor(), read_gate_output_capped(fs::UniqueFd(ends[0])));
  }
  // A reader whose stream carries `bytes`, written by another thread.
  GateStreamTask reader_of(std::string bytes) {
    int write_end = -1;
    auto task = reader(write_end);
    // A pipe holds far less than the larger inputs, so writing from the test's own thread would
    // block before the collection starts. The thread owns its copy of the bytes.
    writers_.emplace_back([write_end, bytes = std::move(bytes)] {
      // A write may accept only part of the data, so the loop continues from the first unwritten
      // byte.
      for (std::size_t at = 0; at < bytes.size();) {
        const auto n = ::write(write_end, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(write_end);
    });
    return task;
  }
  // A reader whose descriptor cannot be read as a stream (a directory).
  GateStreamTask unreadable() {
    // Opening a directory for reading succeeds, so the failure appears only at the read inside the
    // task.
    return rt::spawn(runtime_->executor(), read_gate_output_capped(fs::UniqueFd(::open("/", O_RDONLY | O_CLOEXEC))));
  }

  Result<GateOutput, std::string> collect(GateStreamTask out, GateStreamTask err) {
    return qz::testing::block_on(runtime_->executor(), collect_command_gate_output(out, err));
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  std::vector<std::thread> writers_;
};

TEST_F(GateOutputCollectionTest, EachStreamIsCappedAndDrainedToItsEnd) {
  const std::string whole(kGateOutputCap, 'a');
  auto joined = collect(reader_of(whole), reader_of(std::string(kGateOutputCap + 1, 'b')));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(joined->stdout_bytes, whole);
  EXPECT_EQ(joined->stderr_bytes.size(), kGateOutputCap);
  // The marker counts towards the cap: 2,097,103 kept bytes and 49 marker bytes make 2,097,152.
  EXPECT_EQ(joined->stderr_bytes, std::string(2'097'103, 'b') + std::string(kGateOutputTruncationMarker));

  // 50 MB is read to its end (the writer would block forever otherwise).
  auto drained = collect(reader_of(std::string(50'000'000, 'c')), reader_of(""));
  ASSERT_TRUE(drained.has_value());
  EXPECT_EQ(drained->stdout_bytes.size(), kGateOutputCap);
  EXPECT_EQ(drained->stderr_bytes, "");
}

TEST_F(GateOutputCollectionTest, StandardOutputFailuresRankFirst) {
  auto both = collect(unreadable(), unreadable());
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().rfind("Cannot read command gate stdout: ", 0), 0u) << both.error();
  // Good standard output does not hide a failure of the other stream; the whole collection fails.
  auto second = collect(reader_of("ok"), unreadable());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().rfind("Cannot read command gate stderr: ", 0), 0u) << second.error();
}

TEST_F(GateOutputCollectionTest, APipeHeldOpenAfterTheStopEndsTheWait) {
  int held = -1;
  GateStreamTask out = reader_of("done");
  // The test keeps this write end open, so the error stream cannot end by itself and only the 100
  // ms limit can finish the wait.
  GateStreamTask err = reader(held);
  auto joined = qz::testing::block_on(
      runtime_->executor(), collect_stopped_gate_output(out, err, 4242, std::chrono::milliseconds(100)));
  ::close(held);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "Command gate PID 4242 stopped but its output pipes did not close");
}

TEST(GateOutputDecoding, InvalidSequencesBecomeReplacementCharacters) {
  // The literals are split because b is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(decode_gate_output("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(decode_gate_output("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
}  // namespace qz::orchestration
