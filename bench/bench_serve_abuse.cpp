// tulvar-serve under hostile load at full size: 2,000 concurrent calls, 300 slow
// connections beside a good client, three 200 MB bodies without the token. Prints
// the figures; exits 1 when a call goes unanswered or memory grows past 20 MB.
#include <cstdio>

#include "abuse/serve_abuse.h"

using namespace tulvar::abuse;

int main() {
  // Called before any server or connection is opened.
  RaiseOpenFileLimit();
  int failures = 0;
  {
    ServeProcess serve;
    if (!serve.Ready()) return std::puts("tulvar-serve did not start"), 1;
    // The same GetConfiguration call, repeated 2,000 times.
    std::vector<std::string> requests(2000, serve.Call("GetConfiguration"));
    const auto t0 = Clock::now();
    // Tally keys the outcomes by status code, with 0 standing for an unanswered call; a code that
    // never occurred reads as 0 through operator[].
    std::map<int, int> tally = Tally(Burst(serve.Port(), requests, std::chrono::seconds(120)));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("burst of 2000 calls: %d x 200, %d x 503, %d unanswered, %.2f s\n", tally[200], tally[503], tally[0],
                seconds);
    // A 503 counts as answered, so only calls left unanswered fail this part.
    failures += tally[200] + tally[503] != 2000;
  }
  {
    ServeProcess serve;
    SlowConnections slow(serve.Port(), 300);
    std::vector<double> times;
    int bad = 0;
    for (int i = 0; i < 200; ++i) {
      auto [status, s] = TimedCall(serve.Port(), serve.Call("GetConfiguration"), 20);
      bad += status != 200;
      times.push_back(s * 1000);
    }
    std::sort(times.begin(), times.end());
    // With 200 sorted times, index 100 serves as the median, index 198 as p99 and the last as the
    // maximum.
    std::printf("300 slow connections (%zu held): 200 good calls, %d not 200, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                slow.Count(), bad, times[100], times[198], times.back());
    failures += bad != 0;
  }
  {
    ServeProcess serve;
    // One call first, so the memory baseline is taken from a server that has already answered.
    TimedCall(serve.Port(), serve.Call("GetConfiguration"));
    PeakRss memory(serve, std::chrono::milliseconds(10));
    constexpr std::size_t kBody = std::size_t{200} << 20;
    std::vector<BodyResult> results(3);
    std::vector<std::thread> senders;
    // results is sized before the threads start, so each thread writes only its own element
    // through a reference that stays valid.
    for (BodyResult& r : results) senders.emplace_back([&] { r = UnwantedBody(serve.Port(), kBody); });
    for (std::thread& t : senders) t.join();
    memory.Stop();
    for (const BodyResult& r : results) {
      std::printf("200 MB body without the token: status %d after %zu body bytes sent\n", r.status, r.sentBytes);
      failures += r.status != 403;
    }
    const long growth = memory.Peak() - memory.Before();
    std::printf("memory: %ld KiB before, %ld KiB peak, growth %ld KiB\n", memory.Before(), memory.Peak(), growth);
    // Before and Peak are in KiB, so 20 * 1024 is the 20 MB limit.
    failures += growth >= 20 * 1024;
  }
  return failures == 0 ? 0 : 1;
}
