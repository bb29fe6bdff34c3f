#include "support/socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "scoped_env.hpp"
#include "thread_state.hpp"

namespace {

namespace sock = support::socket;
using std::chrono::milliseconds;

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sockXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/s";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A connected pair: the accepted server side and the client side.
  std::pair<sock::Stream, sock::Stream> pair() {
    auto listener = sock::Listener::bind(path_);
    EXPECT_TRUE(listener);
    auto client = sock::connect(path_);
    EXPECT_TRUE(client);
    auto server = listener->accept();
    EXPECT_TRUE(server);
    return {std::move(*server), std::move(*client)};
  }

  std::string dir_;
  std::string path_;
};

TEST_F(SocketTest, ListenerSetsModeRefusesTakenPathAndRemovesItsFile) {
  {
    auto listener = sock::Listener::bind(path_, 0600);
    ASSERT_TRUE(listener);
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto second = sock::Listener::bind(path_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::address_in_use);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto too_long = sock::Listener::bind("/" + std::string(sock::kMaxPathBytes, 'a'));
  EXPECT_FALSE(too_long);
}

TEST_F(SocketTest, PeerCredentialsNameThisProcess) {
  auto [server, client] = pair();
  for (const sock::Stream* stream : {&server, &client}) {
    auto cred = stream->peer_credentials();
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->pid, ::getpid());
    EXPECT_EQ(cred->uid, ::getuid());
  }
}

TEST_F(SocketTest, LineFraming) {
  struct Case {
    std::string sent;
    std::vector<std::string> lines;
    bool ends_clean;  // the stream ends exactly after the last line
  };
  const Case cases[] = {
      {"one\ntwo\n", {"one", "two"}, true},
      {"crlf\r\nnext\r\n", {"crlf", "next"}, true},
      {"last without newline", {"last without newline"}, true},
      {"\n", {""}, true},
      {"a\r\r\n", {"a\r"}, true},
  };
  for (const auto& c : cases) {
    auto [server, client] = pair();
    ASSERT_TRUE(server.write_all(c.sent));
    server.close();
    sock::LineReader reader(client.fd(), 3);  // a tiny buffer crosses line ends between reads
    for (const auto& expected : c.lines) {
      auto line = reader.read_line(1024);
      ASSERT_TRUE(line) << c.sent;
      EXPECT_EQ(*line, expected) << c.sent;
    }
    auto end = reader.read_line(1024);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, sock::LineErrorKind::end_of_stream);
    std::filesystem::remove(path_);
  }
}

TEST_F(SocketTest, OverlongLineIsRefusedWithoutReadingItAll) {
  auto [server, client] = pair();
  std::size_t total = 8 * 1024 * 1024;
  std::atomic<std::size_t> written{0};
  std::thread writer([&, fd = server.fd()] {
    std::string chunk(65536, 'x');
    while (written < total) {
      ssize_t sent = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        break;
      }
      written += static_cast<std::size_t>(sent);
    }
  });
  sock::LineReader reader(client.fd());
  auto line = reader.read_line(100'000);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, sock::LineErrorKind::too_long);
  client.shutdown();
  writer.join();
  EXPECT_LT(written.load(), total) << "the writer must have been stopped by the reader giving up";
}

TEST_F(SocketTest, DeadlinePassesWhenThePeerIsSilent) {
  auto [server, client] = pair();
  sock::LineReader reader(client.fd());
  auto line = reader.read_line(1024, std::chrono::steady_clock::now() + milliseconds(30));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, sock::LineErrorKind::timed_out);
  ASSERT_TRUE(server.write_all("late\n"));
  auto late =
      reader.read_line(1024, std::chrono::steady_clock::now() + velkor_test::scaled(velkor_test::kPatience));
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, "late");
}

TEST_F(SocketTest, ShutdownFromAnotherThreadUnblocksARead) {
  auto [server, client] = pair();
  sock::LineReader reader(client.fd());
  std::promise<pid_t> reading;
  auto read = std::async(std::launch::async, [&] {
    reading.set_value(velkor_test::current_thread_id());
    return reader.read_line(1024);
  });
  // Shut down once the read blocks, so that it is the shutdown that ends it.
  const auto reader_thread = reading.get_future().get();
  ASSERT_TRUE(velkor_test::eventually([&] { return velkor_test::thread_asleep(reader_thread); }));
  client.shutdown();
  ASSERT_EQ(velkor_test::wait_ready(read, velkor_test::kPatience), std::future_status::ready)
      << "the read stayed blocked";
  auto line = read.get();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, sock::LineErrorKind::end_of_stream);
  EXPECT_FALSE(client.write_all("x\n"));
}

// Seen without reading: only the peer's end of sending (or a failure) closes the connection; bytes
// waiting to be read, or a silent peer, leave it open.
TEST_F(SocketTest, PeerClosedSeesOnlyThePeersEnd) {
  struct Case {
    const char* what;
    void (*act)(sock::Stream& server);
    bool closed;
  };
  const Case cases[] = {
      {"silent", [](sock::Stream&) {}, false},
      {"bytes waiting", [](sock::Stream& server) { ASSERT_TRUE(server.write_all("unread\n")); }, false},
      {"sending shut", [](sock::Stream& server) { ::shutdown(server.fd(), SHUT_WR); }, true},
      {"answer then sending shut",
       [](sock::Stream& server) {
         ASSERT_TRUE(server.write_all("last\n"));
         ::shutdown(server.fd(), SHUT_WR);
       },
       true},
      {"closed", [](sock::Stream& server) { server.close(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [server, client] = pair();
    c.act(server);
    EXPECT_EQ(client.peer_closed(), c.closed);
    std::filesystem::remove(path_);
  }
  EXPECT_TRUE(sock::Stream().peer_closed()) << "no connection at all";
}

TEST_F(SocketTest, ShutdownUnblocksAccept) {
  auto listener = sock::Listener::bind(path_);
  ASSERT_TRUE(listener);
  std::promise<pid_t> accepting;
  auto accepted = std::async(std::launch::async, [&] {
    accepting.set_value(velkor_test::current_thread_id());
    return listener->accept();
  });
  const auto acceptor = accepting.get_future().get();
  ASSERT_TRUE(velkor_test::eventually([&] { return velkor_test::thread_asleep(acceptor); }));
  listener->shutdown();
  ASSERT_EQ(velkor_test::wait_ready(accepted, velkor_test::kPatience), std::future_status::ready)
      << "the accept stayed blocked";
  EXPECT_FALSE(accepted.get());
}

TEST_F(SocketTest, ConnectRetriesUntilTheListenerAppears) {
  std::promise<pid_t> connecting;
  auto connected = std::async(std::launch::async, [&] {
    connecting.set_value(velkor_test::current_thread_id());
    return sock::connect_with_retry(path_, velkor_test::scaled(velkor_test::kPatience), milliseconds(10));
  });
  // Asleep, it has failed once and pauses before the next attempt: only then does the listener appear.
  const auto connector = connecting.get_future().get();
  ASSERT_TRUE(velkor_test::eventually([&] { return velkor_test::thread_asleep(connector); },
                                      velkor_test::kPatience, milliseconds(1)));
  auto listener = sock::Listener::bind(path_);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(connected.get());

  auto never = sock::connect_with_retry(dir_ + "/absent", milliseconds(50), milliseconds(10));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), std::errc::no_such_file_or_directory);

  // A stop request ends the pause between attempts, however long it is.
  std::stop_source stop;
  std::promise<pid_t> pausing;
  auto retrying = std::async(std::launch::async, [&] {
    pausing.set_value(velkor_test::current_thread_id());
    return sock::connect_with_retry(dir_ + "/absent", std::chrono::hours(1), std::chrono::hours(1),
                                    stop.get_token());
  });
  const auto retrier = pausing.get_future().get();
  ASSERT_TRUE(velkor_test::eventually([&] { return velkor_test::thread_asleep(retrier); }));
  stop.request_stop();
  ASSERT_EQ(velkor_test::wait_ready(retrying, velkor_test::kPatience), std::future_status::ready)
      << "the pause outlived the stop";
  auto stopped = retrying.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), std::errc::no_such_file_or_directory);
}

// A daemon that stopped accepting must not hold the connecting thread: once its backlog is full,
// connecting fails instead of blocking, and the retries end at their deadline.
TEST_F(SocketTest, ConnectDoesNotBlockOnAListenerThatNeverAccepts) {
  auto listener = sock::Listener::bind(path_, 0600, 1);
  ASSERT_TRUE(listener);
  std::vector<sock::Stream> queued;
  std::optional<std::error_code> refused;
  for (int i = 0; i < 64 && !refused; ++i) {
    auto stream = sock::connect(path_);
    if (stream) {
      queued.push_back(std::move(*stream));
    } else {
      refused = stream.error();
    }
  }
  ASSERT_TRUE(refused) << "the backlog never filled";
  EXPECT_EQ(*refused, std::errc::resource_unavailable_try_again);
  auto retried = sock::connect_with_retry(path_, milliseconds(50), milliseconds(10));
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), std::errc::resource_unavailable_try_again);

  // A connection that got through is an ordinary blocking stream.
  EXPECT_EQ(::fcntl(queued.front().fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SocketTest, RuntimeFolderIsPrivate) {
  const std::string cache = dir_ + "/cache";
  ::mkdir(cache.c_str(), 0700);
  velkor_test::ScopedEnv env("XDG_CACHE_HOME", cache);
  ::chmod(dir_.c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", dir_);
  auto chosen = sock::user_runtime_dir();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->string(), dir_);

  ::chmod(dir_.c_str(), 0755);
  auto fallback = sock::user_runtime_dir();
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_NE(fallback->string(), dir_);
  // The fallback is the per-user folder in the user's own cache that also serves deep runtime folders.
  EXPECT_EQ(fallback->string(), cache + "/velkor-runtime");
  auto short_folder = sock::user_private_dir();
  ASSERT_TRUE(short_folder) << short_folder.error();
  EXPECT_EQ(*short_folder, *fallback);
  struct stat info {};
  ASSERT_EQ(::lstat(fallback->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
}

// The shared place where another user could make the folder first, made by one or not: it is not taken.
struct ForeignPlace {
  const char* name;
  bool foreign_tmp_folder;  // /tmp/velkor-<uid> is another user's folder
};

void PrintTo(const ForeignPlace& c, std::ostream* os) {
  *os << c.name;
}

class RuntimeFolderOfAnotherUser : public ::testing::TestWithParam<ForeignPlace> {};

// In a child of the test's own user (not root, so that another user's folder is really not its own),
// without $XDG_RUNTIME_DIR, as after su, sudo -i, ssh or a bare startx: the fallback folder is this
// user's and private, and a socket binds there.
TEST_P(RuntimeFolderOfAnotherUser, LeavesTheFallbackToThisUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making another user's folder needs root";
  }
  const auto& row = GetParam();
  // Users of this test alone, apart for each run.
  const uid_t user = 70000 + static_cast<uid_t>(::getpid() % 20000) * 2;
  const uid_t other = user + 1;
  char pattern[] = "/tmp/velkor-other-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string top = pattern;
  ::chmod(top.c_str(), 0755);
  const std::string cache = top + "/cache";
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  ASSERT_EQ(::chown(cache.c_str(), user, 0), 0);
  const std::string tmp_folder = "/tmp/velkor-" + std::to_string(user);
  if (row.foreign_tmp_folder) {
    ASSERT_EQ(::mkdir(tmp_folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(tmp_folder.c_str(), other, 0), 0);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string told = "failed: setuid";
    if (::setgid(0) == 0 && ::setuid(user) == 0) {
      ::unsetenv("XDG_RUNTIME_DIR");
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      auto folder = sock::user_runtime_dir();
      struct stat info {};
      if (!folder) {
        told = "failed: " + folder.error();
      } else if (::lstat(folder->c_str(), &info) != 0 || info.st_uid != user ||
                 (info.st_mode & 0777) != 0700) {
        told = "failed: " + folder->string() + " is not private to this user";
      } else if (!sock::Listener::bind(folder->string() + "/s.sock")) {
        told = "failed: no socket binds in " + folder->string();
      } else {
        told = folder->string();
      }
    }
    (void)!::write(pipe_fds[1], told.data(), told.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string told;
  char buffer[512];
  for (ssize_t got = 0; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    told.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(top);
  std::filesystem::remove_all(tmp_folder);
  EXPECT_FALSE(told.starts_with("failed: ")) << told;
  EXPECT_NE(told, tmp_folder);
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeFolderOfAnotherUser,
                         ::testing::Values(ForeignPlace{"tmp folder made by another user", true},
                                           ForeignPlace{"no folder made yet", false}),
                         velkor_test::case_name(&ForeignPlace::name));

}  // namespace
