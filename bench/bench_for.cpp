// What a ForNode bulk test costs beyond the requests themselves, and how true its
// "TIEMPOS" are. Both are measured against a bare libcurl loop over one reused handle,
// in the same run and against the same local server:
//   1. rate: a ForNode of 2,000 iterations with one measured EndPoint, against 2,000
//      bare requests, in alternating rounds; fails when the median of the rounds'
//      ratios is below 0.9. The calling thread's CPU time per request is printed too,
//      as it hardly moves with the load of the machine;
//   2. accuracy: against a server that answers after 50 ms, the median "TIEMPOS"
//      against the median of the bare loop's own timings; fails beyond 2 ms.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/node.h"
#include "json/json.h"
#include "models/builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using tulvar::json::Value;

constexpr int kIterations = 2000;
constexpr int kRateRounds = 7;
constexpr double kRateTarget = 0.90;
constexpr int kSlowRounds = 5;
constexpr int kSlowCallsPerRound = 9;
constexpr auto kSlowDelay = std::chrono::milliseconds(50);
constexpr double kAccuracyLimitMs = 2.0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class LocalServer {
 public:
  LocalServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);  // one connection for a whole loop, on both sides
    server_.Post("/hit", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("{\"ok\":true,\"n\":" + std::to_string(req.body.size()) + "}", "application/json");
    });
    server_.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(kSlowDelay);
      res.set_content("{\"ok\":true}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket already listens: early connections wait in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool ok() const { return port_ > 0; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// ---- the flow side ----

tulvar::models::Nodes makeNode(const std::string& id, const std::string& type, Value config = Value()) {
  tulvar::models::Nodes n;
  n.ID = id;
  n.Type = type;
  n.Name = id;
  n.Config = std::move(config);
  return n;
}

tulvar::models::Edges makeEdge(const std::string& from, const std::string& to) {
  tulvar::models::Edges e;
  e.ID = from + "->" + to;
  e.From = from;
  e.To = to;
  return e;
}

// Start -> ForNode -> EndForNode -> End, with one EndPoint measured by the loop.
tulvar::models::Builder loopFlow(const std::string& url, int iterations) {
  tulvar::models::Builder doc;
  Value forConfig = {{"enabled", true},
                     {"mainList", "config.i"},
                     {"measureTimes", true},
                     {"range", {{"enabled", true}, {"start", 0}, {"count", iterations}}}};
  Value endpoint = {{"method", "POST"},
                    {"url", url},
                    {"body", {{"mode", "json"}, {"json", "{\"i\": \"config.i\"}"}}}};
  doc.Nodes = std::vector<tulvar::models::Nodes>{
      makeNode("s", "Start", {{"payload", ""}}), makeNode("f", "ForNode", forConfig),
      makeNode("ef", "EndForNode"),              makeNode("e", "End"),
      makeNode("m", "EndPoint", endpoint),
  };
  doc.Edges = std::vector<tulvar::models::Edges>{makeEdge("s", "f"), makeEdge("f", "ef"), makeEdge("ef", "e"),
                                                 makeEdge("m", "f")};
  return doc;
}

// The loop's summary, or null when the run failed.
Value runLoop(const std::string& url, int iterations) {
  tulvar::models::Builder doc = loopFlow(url, iterations);
  tulvar::Result<std::string> out = tulvar::controller::RunFlow(doc);
  if (!out) {
    std::fprintf(stderr, "bench_for: run failed: %s\n", out.error().message().c_str());
    return Value();
  }
  tulvar::Result<Value> parsed = tulvar::json::Parse(*out);
  return parsed ? (*parsed)["f"] : Value();
}

// ---- the bare side ----

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One handle, reused for every request; returns each request's duration, or nothing
// when a request failed.
std::vector<std::chrono::nanoseconds> bareLoop(const std::string& url, int count) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string answer;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The executor asks for compressed answers; ask for the same, so that both sides
  // get the same bytes from the server.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  std::vector<std::chrono::nanoseconds> times;
  times.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string body = "{\"i\":\"" + std::to_string(i) + "\"}";
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    answer.clear();
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(h);
    auto took = Clock::now() - t0;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      std::fprintf(stderr, "bench_for: bare request failed: %s\n", curl_easy_strerror(rc));
      return {};
    }
    times.push_back(took);
  }
  return times;
}

// CPU time of the calling thread: what the caller itself spends, waits excluded.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wholeMillis(std::chrono::nanoseconds d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  LocalServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "bench_for: cannot bind 127.0.0.1\n");
    return 1;
  }
  const std::string hit = server.Url("/hit");

  // Warm both sides (connections, allocators) before anything counts.
  if (runLoop(hit, 50).is_null() || bareLoop(hit, 50).empty()) return 1;

  std::vector<double> loopRates, bareRates, ratios, loopCpu, bareCpu;
  for (int round = 0; round < kRateRounds; ++round) {
    double rate[2] = {0, 0};
    // Alternate the order so that neither side always runs on a warmer machine.
    for (int side = 0; side < 2; ++side) {
      bool loopSide = (side == 0) == (round % 2 == 0);
      double cpu0 = threadCpuSeconds();
      auto t0 = Clock::now();
      if (loopSide) {
        Value summary = runLoop(hit, kIterations);
        if (summary.is_null() || summary["m"].size() != static_cast<size_t>(kIterations)) return 1;
      } else if (bareLoop(hit, kIterations).size() != static_cast<size_t>(kIterations)) {
        return 1;
      }
      double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      double cpuMicros = (threadCpuSeconds() - cpu0) / kIterations * 1e6;
      rate[loopSide ? 0 : 1] = kIterations / seconds;
      (loopSide ? loopRates : bareRates).push_back(kIterations / seconds);
      (loopSide ? loopCpu : bareCpu).push_back(cpuMicros);
    }
    ratios.push_back(rate[0] / rate[1]);
  }
  const double ratio = median(ratios);
  std::printf("ForNode, %d iterations, one measured EndPoint: %.0f requests/s, %.1f us CPU per request "
              "(medians of %d rounds)\n",
              kIterations, median(loopRates), median(loopCpu), kRateRounds);
  std::printf("bare libcurl loop, one reused handle:        %.0f requests/s, %.1f us CPU per request\n",
              median(bareRates), median(bareCpu));
  std::printf("ratio ForNode / bare: %.3f (median of the rounds' ratios; target at least %.2f)\n", ratio,
              kRateTarget);

  const std::string slow = server.Url("/slow");
  std::vector<double> loopTimes, bareTimes;
  for (int round = 0; round < kSlowRounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        Value summary = runLoop(slow, kSlowCallsPerRound);
        if (summary.is_null()) return 1;
        for (const auto& item : summary["m"].items()) {
          const Value& record = item.value();
          if (record.contains("error") || !record.contains("TIEMPOS")) {
            std::fprintf(stderr, "bench_for: a measured call failed\n");
            return 1;
          }
          loopTimes.push_back(record["TIEMPOS"].get<double>());
        }
      } else {
        std::vector<std::chrono::nanoseconds> bare = bareLoop(slow, kSlowCallsPerRound);
        if (bare.empty()) return 1;
        for (std::chrono::nanoseconds d : bare) bareTimes.push_back(wholeMillis(d));  // truncated as TIEMPOS is
      }
    }
  }
  const double loopMedian = median(loopTimes);
  const double bareMedian = median(bareTimes);
  const double gap = std::fabs(loopMedian - bareMedian);
  std::printf("server answering after %lld ms, %zu calls each: median TIEMPOS %.1f ms, bare libcurl %.1f ms, "
              "gap %.1f ms (limit %.0f ms)\n",
              static_cast<long long>(kSlowDelay.count()), loopTimes.size(), loopMedian, bareMedian, gap,
              kAccuracyLimitMs);

  curl_global_cleanup();
  const bool pass = ratio >= kRateTarget && gap <= kAccuracyLimitMs;
  std::printf("%s\n", pass ? "PASS" : "BELOW TARGET");
  return pass ? 0 : 1;
}
