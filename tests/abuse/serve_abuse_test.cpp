// tulvar-serve under hostile load, at sizes that keep the suite quick (the full
// sizes run in bench/bench_serve_abuse): every connection answered, slow clients
// not starving good ones, unwanted bodies refused unread, a process limit survived.
#include "abuse/serve_abuse.h"

#include <gtest/gtest.h>
#include <pwd.h>

namespace tulvar::abuse {
namespace {

class ServeAbuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RaiseOpenFileLimit(); }
};

TEST_F(ServeAbuse, AConnectionBurstIsAnsweredWholeWith200Or503) {
  ServeProcess serve;
  ASSERT_TRUE(serve.Ready());
  std::vector<std::string> requests(600, serve.Call("GetConfiguration"));
  std::map<int, int> tally = Tally(Burst(serve.Port(), requests, std::chrono::seconds(60)));
  EXPECT_EQ(tally[200] + tally[503], 600) << "no answer: " << tally[0];
  EXPECT_GT(tally[200], 0);
  EXPECT_TRUE(serve.Alive());
}

TEST_F(ServeAbuse, SlowConnectionsDoNotHoldBackGoodCallsAndAnHonestSlowClientIsServed) {
  ServeProcess serve;
  ASSERT_TRUE(serve.Ready());
  SlowConnections slow(serve.Port(), 100);
  ASSERT_EQ(slow.Count(), 100u);
  // Each call must come back well inside the time a slow connection may hold a worker
  // (10 s): a good call queued behind them would not.
  for (int i = 0; i < 20; ++i) {
    auto [status, seconds] = TimedCall(serve.Port(), serve.Call("GetConfiguration"), 5);
    ASSERT_EQ(status, 200) << "call " << i << " after " << seconds << " s";
  }
  // A client that opens its connection and only asks a few seconds later.
  int fd = connectTo(serve.Port(), true);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string request = serve.Call("GetConfiguration");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buf[64] = {0};
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_GT(::recv(fd, buf, sizeof buf - 1, 0), 0);
  ::close(fd);
  EXPECT_EQ(statusOf(buf), 200) << buf;
}

TEST_F(ServeAbuse, BodiesWithoutTheTokenOrOverTheLimitAreRefusedUnread) {
  ServeProcess serve;
  ASSERT_TRUE(serve.Ready());
  ASSERT_EQ(TimedCall(serve.Port(), serve.Call("GetConfiguration")).first, 200);
  PeakRss memory(serve, std::chrono::milliseconds(20));
  constexpr std::size_t kBody = std::size_t{100} << 20;
  BodyResult refused = UnwantedBody(serve.Port(), kBody);
  memory.Stop();
  EXPECT_EQ(refused.status, 403);
  EXPECT_LT(refused.sentBytes, kBody);
  EXPECT_LT(memory.Peak() - memory.Before(), 20 * 1024)
      << "KiB before " << memory.Before() << ", peak " << memory.Peak();

  // With the token, a declared length over 64 MB is refused before it is read.
  const std::string head = "POST /bridge/SaveApiCollections HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(serve.Port()) + "\r\nX-Tulvar-Token: " + serve.Token() +
                           "\r\nContent-Length: " + std::to_string((std::size_t{64} << 20) + 1) + "\r\n\r\n[";
  EXPECT_EQ(TimedCall(serve.Port(), head).first, 413);
  EXPECT_EQ(TimedCall(serve.Port(), serve.Call("GetConfiguration")).first, 200);
}

TEST_F(ServeAbuse, AProcessLimitNarrowsThePoolButNeverEndsTheServer) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0 ||
      ::access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs root, the user nobody, setpriv and prlimit to run the server as an unprivileged user";
  }
  const std::string uid = std::to_string(nobody->pw_uid);
  const std::string gid = std::to_string(nobody->pw_gid);
  ServeProcess serve({"/usr/bin/prlimit", "--nproc=150", "--", "/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid,
                      "--clear-groups", "--"},
                     nobody->pw_uid);
  ASSERT_TRUE(serve.Ready()) << "the server did not start as nobody";
  SlowConnections held(serve.Port(), 150);
  ASSERT_EQ(held.Count(), 150u);
  // Workers that could be started serve; the rest wait or are answered 503.
  std::vector<std::string> requests(50, serve.Call("GetConfiguration"));
  std::map<int, int> tally = Tally(Burst(serve.Port(), requests, std::chrono::seconds(30)));
  EXPECT_EQ(tally[200] + tally[503], 50) << "no answer: " << tally[0];
  EXPECT_TRUE(serve.Alive());
  held.Close();
  EXPECT_EQ(TimedCall(serve.Port(), serve.Call("GetConfiguration"), 15).first, 200);
  EXPECT_TRUE(serve.Alive());
}

}  // namespace
}  // namespace tulvar::abuse
