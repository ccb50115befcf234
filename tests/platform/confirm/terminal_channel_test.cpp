// The terminal channel over a real Unix socket: a test client speaks the
// helper's side of the protocol, and the real helper loop runs on pipes.

#include "platform/confirm/terminal_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstring>
#include <future>
#include <thread>

#include "platform/confirm/confirm_helper.hpp"
#include "platform/confirm/confirm_socket.hpp"
#include "platform/confirm/confirm_wire.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::confirm {
namespace {

using qz::testing::IsOk;
using namespace std::chrono_literals;

// A running io_context with the channel listening in a private temp folder.
class ChannelFixture {
 public:
  // The work guard keeps io_.run() from returning while no request is pending. The thread starts
  // last, when everything it may touch exists.
  ChannelFixture() : work_(io_.get_executor()) {
    socket_path_ = dir_.path() / "run" / kConfirmSocketName;
    EXPECT_THAT(prepare_private_socket_dir(socket_path_.parent_path()), IsOk());
    auto channel = TerminalChannel::listen(io_.get_executor(), socket_path_);
    EXPECT_THAT(channel, IsOk());
    channel_ = std::shared_ptr<TerminalChannel>(std::move(*channel));
    confirmer_ = std::make_unique<Confirmer>(channel_);
    runner_ = std::thread([this] { io_.run(); });
  }
  // The order matters. The channel stops first, then both owners let go of it: the confirmer
  // shares it, so resetting channel_ alone would not release it. Dropping the guard lets io_.run()
  // return once its work is done, and the join must come before the members are destroyed, since
  // destroying a joinable std::thread terminates the process.
  ~ChannelFixture() {
    channel_->stop();
    confirmer_.reset();
    channel_.reset();
    work_.reset();
    runner_.join();
  }

  // The coroutine runs on the runner thread and the test only holds the future. With a single
  // thread running the context, requests asked one after the other also start in that order, which
  // the queue tests rely on.
  std::future<ConfirmOutcome> ask(std::string message, std::chrono::milliseconds wait = 20s) {
    ConfirmRequest request{.title = "Run template command", .message = std::move(message), .confirm_label = "Run",
                           .wait = wait};
    return boost::asio::co_spawn(io_, confirmer_->confirm(std::move(request)), boost::asio::use_future);
  }

  [[nodiscard]] const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  // Declaration order counts: work_ takes its executor from io_, so io_ comes first, and the
  // folder, as the first member, is removed last.
  qz::testing::ScopedTempDir dir_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::filesystem::path socket_path_;
  std::shared_ptr<TerminalChannel> channel_;
  std::unique_ptr<Confirmer> confirmer_;
  std::thread runner_;
};

// The helper's end of the socket, line by line, with time limits.
class TestHelper {
 public:
  explicit TestHelper(const std::filesystem::path& path) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is never written, so the path stays terminated; one
    // that is too long would be cut and the connect would fail.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // This succeeds as soon as the kernel queues the connection, so a finished constructor does
    // not mean that the channel has accepted the helper yet.
    EXPECT_EQ(::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }
  // The next line, or "" when none came within the limit or the channel closed.
  std::string next_line(std::chrono::milliseconds limit = 20s) {
    while (true) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{socket_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return "";
      char chunk[1024];
      const ssize_t got = ::read(socket_.get(), chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // A line that does not decode is recorded as a failure and a default notice is returned, so the
  // test goes on to its own checks instead of reading a missing value.
  ChannelNotice next_notice() {
    auto notice = decode_channel_notice(next_line());
    EXPECT_THAT(notice, IsOk());
    return notice.has_value() ? *notice : ChannelNotice{};
  }
  void answer(std::uint64_t id, bool confirmed) {
    const std::string line = encode_channel_answer({id, confirmed});
    // MSG_NOSIGNAL turns a send to a closed channel into a failed expectation; without it SIGPIPE
    // would end the whole test program.
    EXPECT_EQ(::send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  }
  void close() { socket_.reset(); }

 private:
  fs::UniqueFd socket_;
  std::string buffer_;
};

TEST(TerminalChannelTest, SocketIsOwnerOnlyInAPrivateFolder) {
  ChannelFixture fixture;
  struct stat info {};
  // lstat does not follow links, so a link to a socket would not pass as one.
  ASSERT_EQ(::lstat(fixture.socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::lstat(fixture.socket_path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// Requests go to the helper one at a time, in order, each settled by its answer.
TEST(TerminalChannelTest, TheHelpersAnswersSettleTheRequestsInOrder) {
  ChannelFixture fixture;
  auto first = fixture.ask("Command: make\u202E install");
  auto second = fixture.ask("Command: make test");
  // Both requests are asked before any helper connects, so they must wait for one rather than fail
  // at once.
  TestHelper helper(fixture.socket_path());
  const ChannelNotice shown = helper.next_notice();
  ASSERT_EQ(shown.kind, ChannelNotice::Kind::kRequest);
  EXPECT_EQ(shown.request.message, "Command: make\\u{202E} install");
  EXPECT_EQ(shown.request.confirm_label, "Run");
  // The id from the notice ties the answer to its request. The two get opposite answers, so a
  // mix-up would change both outcomes.
  helper.answer(shown.id, true);
  EXPECT_EQ(first.get(), ConfirmOutcome::kConfirmed);
  const ChannelNotice next = helper.next_notice();
  EXPECT_EQ(next.request.message, "Command: make test");
  helper.answer(next.id, false);
  EXPECT_EQ(second.get(), ConfirmOutcome::kCancelled);
}

TEST(TerminalChannelTest, WithoutAHelperTheRequestIsUnavailable) {
  ChannelFixture fixture;
  EXPECT_EQ(fixture.ask("Command: make", 100ms).get(), ConfirmOutcome::kUnavailable);
}

// A helper that goes away while showing a request ends that request; one
// still queued waits for the next helper.
TEST(TerminalChannelTest, AHelperThatLeavesEndsTheShownRequestOnly) {
  ChannelFixture fixture;
  auto shown_one = fixture.ask("first");
  auto queued_one = fixture.ask("second");
  {
    TestHelper helper(fixture.socket_path());
    EXPECT_EQ(helper.next_notice().request.message, "first");
    helper.close();
  }
  // Waiting for this outcome also proves that the channel has noticed the first helper leaving.
  // Connecting the next one earlier could get it turned away as busy.
  EXPECT_EQ(shown_one.get(), ConfirmOutcome::kClosedUnexpectedly);
  TestHelper next(fixture.socket_path());
  const ChannelNotice notice = next.next_notice();
  EXPECT_EQ(notice.request.message, "second");
  next.answer(notice.id, true);
  EXPECT_EQ(queued_one.get(), ConfirmOutcome::kConfirmed);
}

// Only one helper answers; a request whose wait ends while shown is withdrawn
// from it, and a late answer to it changes nothing.
TEST(TerminalChannelTest, SecondHelperIsBusyAndAnExpiredRequestIsWithdrawn) {
  ChannelFixture fixture;
  TestHelper helper(fixture.socket_path());
  auto expiring = fixture.ask("slow", 300ms);
  // Reading the notice first makes sure that this helper holds the channel before the second one
  // connects.
  const ChannelNotice shown = helper.next_notice();
  TestHelper second(fixture.socket_path());
  EXPECT_EQ(second.next_notice().kind, ChannelNotice::Kind::kBusy);
  EXPECT_EQ(second.next_line(), "");  // closed after saying so
  EXPECT_EQ(expiring.get(), ConfirmOutcome::kUnavailable);
  const ChannelNotice withdrawn = helper.next_notice();
  EXPECT_EQ(withdrawn.kind, ChannelNotice::Kind::kWithdrawn);
  EXPECT_EQ(withdrawn.id, shown.id);
  // The late answer says yes and the next request is answered no, so if the yes were applied to
  // "later", its outcome would be kConfirmed.
  helper.answer(shown.id, true);
  auto later = fixture.ask("later");
  const ChannelNotice next = helper.next_notice();
  EXPECT_EQ(next.request.message, "later");
  helper.answer(next.id, false);
  EXPECT_EQ(later.get(), ConfirmOutcome::kCancelled);
}

// The real helper loop, on pipes instead of a terminal: input typed before a
// question is no answer to it; "y" confirms; a closed channel ends the helper.
TEST(TerminalChannelTest, TheHelperLoopShowsTheQuestionAndSendsTheTypedAnswer) {
  int in_pipe[2];
  int out_pipe[2];
  ASSERT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  fs::UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]), out_read(out_pipe[0]), out_write(out_pipe[1]);
  std::string shown;
  // Searches everything read so far, so a marker that was already printed matches at once and each
  // call needs a text that is new at that point. The test keeps the write end open itself, so
  // silence ends in the 20-second limit, not in an end of file.
  auto read_until = [&](const std::string& marker) {
    while (shown.find(marker) == std::string::npos) {
      pollfd p{out_read.get(), POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return false;
      char chunk[1024];
      const ssize_t got = ::read(out_read.get(), chunk, sizeof chunk);
      if (got <= 0) return false;
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  };

  // Declared after the pipes and outside the fixture's block on purpose. The destructor of a
  // std::async future waits for its task, so if an assertion returns early the fixture goes first
  // and closes the channel, then this waits for the helper, and only then are the pipe ends
  // closed.
  std::future<int> helper_exit;
  {
    ChannelFixture fixture;
    helper_exit = std::async(std::launch::async, [&] {
      return run_confirm_helper(fixture.socket_path(), in_read.get(), out_write.get());
    });
    ASSERT_TRUE(read_until("stop with Ctrl-C")) << shown;
    ASSERT_EQ(::write(in_write.get(), "y\n", 2), 2);  // typed before any question
    auto outcome = fixture.ask("Command: npm run build\u200B\nFolder: /work/app");
    ASSERT_TRUE(read_until("[y/N]")) << shown;
    EXPECT_THAT(shown, ::testing::HasSubstr("== Run template command (warning) ==\n"
                                            "Command: npm run build\\u{200B}\nFolder: /work/app\n\n"
                                            "Run [y/N] (N: Cancel) "));
    // Upper case here, to show that the letter's case does not matter.
    ASSERT_EQ(::write(in_write.get(), "Y\n", 2), 2);
    EXPECT_EQ(outcome.get(), ConfirmOutcome::kConfirmed);
    // Waits until the helper is done with this question, so that the fixture closing below meets
    // an idle helper.
    ASSERT_TRUE(read_until("Confirmed.\n")) << shown;
  }
  // Leaving the block destroyed the fixture, and the closed channel is what makes the helper
  // return, with 0 as for a normal end.
  EXPECT_EQ(helper_exit.get(), 0);
  EXPECT_TRUE(read_until("Quillarbor closed the confirmation channel.\n")) << shown;
}

TEST(ConfirmSocketTest, OnlyTheSameUserIsAPermittedPeer) {
  EXPECT_TRUE(is_permitted_peer(1000, 1000));
  EXPECT_FALSE(is_permitted_peer(1001, 1000));
  EXPECT_FALSE(is_permitted_peer(0, 1000));  // not even root answers for someone else
  // This process made both ends, so the peer's user must be its own effective user.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fs::UniqueFd a(ends[0]), b(ends[1]);
  auto peer = socket_peer_uid(a.get());
  ASSERT_THAT(peer, IsOk());
  EXPECT_EQ(*peer, ::geteuid());
}

TEST(ConfirmSocketTest, TheSocketFolderIsMadePrivateOrRefused) {
  qz::testing::ScopedTempDir dir;
  const auto loose = dir.path() / "loose";
  std::filesystem::create_directories(loose);
  // Mode 0744: the folder belongs to this user but others can read it, so it is tightened to 0700
  // in place rather than refused.
  std::filesystem::permissions(loose, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
  ASSERT_THAT(prepare_private_socket_dir(loose), IsOk());
  EXPECT_EQ(std::filesystem::status(loose).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto link = dir.path() / "link";
  // The link leads to the folder that was just made private, so the refusal is due to the link
  // itself and not to the mode behind it.
  std::filesystem::create_directory_symlink(loose, link);
  EXPECT_THAT(prepare_private_socket_dir(link), qz::testing::HasError(link.string() + " is not a private folder of this user"));
  EXPECT_EQ(confirm_socket_dir("/run/user/7/quillarbor", "/data"), std::filesystem::path("/run/user/7/quillarbor"));
  EXPECT_EQ(confirm_socket_dir(std::nullopt, "/data"), std::filesystem::path("/data/runtime"));
}

}  // namespace
}  // namespace qz::confirm
