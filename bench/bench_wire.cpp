// A bulk test end to end against the wire: the whole tulvar-run process running a
// ForNode of 5,000 iterations with one measured GET, against a bare libcurl loop over
// one reused handle making the same 5,000 GETs in a process of its own (this program
// started again with --bare): the same request line and headers (gzip asked for, the
// User-Agent and the Content-Type that an EndPoint sends), so the same bytes each way,
// which the bench checks before it measures. Both talk to the same local nginx, run
// unprivileged on a free 127.0.0.1 port with its own configuration in a temporary
// folder; without nginx the bench says so and uses an in-process cpp-httplib server
// instead. The two sides alternate; each round gives the ratio of their rates, and the
// bench fails when the median ratio is below 0.9. Process start-up counts on both sides.
//
//   bench_wire [TULVAR_RUN]   another build's tulvar-run instead of this build's
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/http_client.h"
#include "local_nginx.h"
#include "process_cost.h"
#include "support/ports.h"
#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using tulvar::bench::Median;
using tulvar::bench::RunToEnd;

constexpr int kIterations = 5000;
constexpr int kRounds = 11;  // single rounds swing by a tenth on a shared machine
constexpr double kTarget = 0.90;
// A small JSON answer, as a typical API gives.
constexpr const char* kAnswer = R"({"id":4711,"name":"bench","active":true,"tags":["a","b","c"],"score":12.5})";

// ---- the bare side: this program started with --bare URL COUNT ----

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The headers an EndPoint without a body sends besides libcurl's own.
std::vector<std::string> endpointHeaders() {
  return {"Content-Type: application/json", "User-Agent: " + tulvar::controller::http::UserAgent()};
}

int bareMain(const char* url, int count) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string answer;
  curl_slist* headers = nullptr;
  for (const std::string& line : endpointHeaders()) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  int code = 0;
  for (int i = 0; i < count; ++i) {
    answer.clear();
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200 || answer.empty()) {
      code = 1;
      break;
    }
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return code;
}

// ---- the server ----

class HttplibServer {
 public:
  HttplibServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    server_.Get("/hit", [this](const httplib::Request& req, httplib::Response& res) {
      std::vector<std::string> lines;
      for (const auto& [name, value] : req.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
          lines.push_back(name + ": " + value);
        }
      }
      std::sort(lines.begin(), lines.end());
      std::lock_guard lock(mu_);
      lastHeaders_ = std::move(lines);
      res.set_content(kAnswer, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HttplibServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The headers of the last request, sorted.
  std::vector<std::string> lastHeaders() {
    std::lock_guard lock(mu_);
    return lastHeaders_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lastHeaders_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "    " + line + "\n";
  return out;
}

// One call from each side to a server that keeps the headers: both must send the same.
bool sameRequests(const std::string& self, const std::string& binary, const fs::path& dir) {
  HttplibServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hit";
  const std::string flow = (dir / "one.json").string();
  std::ofstream(flow) << tulvar::bench::BulkFlowJson(1, R"({"method":"GET","url":")" + url + R"("})");
  if (RunToEnd({binary, flow}).wall < 0) return false;
  const std::vector<std::string> loopHeaders = server.lastHeaders();
  if (RunToEnd({self, "--bare", url, "1"}).wall < 0) return false;
  const std::vector<std::string> bareHeaders = server.lastHeaders();
  if (loopHeaders == bareHeaders) return true;
  std::fprintf(stderr, "bench_wire: the two sides send different requests\n  tulvar-run:\n%s  bare loop:\n%s",
               joined(loopHeaders).c_str(), joined(bareHeaders).c_str());
  return false;
}

int compare(const std::string& self, const std::string& binary, const fs::path& dir, int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hit";
  const std::string flow = (dir / "flow.json").string();
  std::ofstream(flow) << tulvar::bench::BulkFlowJson(kIterations, R"({"method":"GET","url":")" + url + R"("})");
  // Standard error is not a terminal: no progress line (older builds know no --quiet).
  const std::vector<std::string> loop = {binary, flow};
  const std::vector<std::string> bare = {self, "--bare", url, std::to_string(kIterations)};

  if (!sameRequests(self, binary, dir)) return 1;
  // Warm-up, and a check that the loop really made its calls and recorded the answers.
  const fs::path out = dir / "run.out";
  if (RunToEnd(loop, out.string()).wall < 0 || RunToEnd(bare).wall < 0) {
    std::fprintf(stderr, "bench_wire: a warm-up run failed\n");
    return 1;
  }
  const std::string result = readAll(out);
  if (count(result, "\"TIEMPOS\"") != kIterations || count(result, "\"id\":4711") != kIterations ||
      result.find("\"error\"") != std::string::npos) {
    std::fprintf(stderr, "bench_wire: the loop's result is not %d answered calls\n", kIterations);
    return 1;
  }

  std::vector<double> loopRates, bareRates, ratios, loopCpu, bareCpu;
  for (int round = 0; round < kRounds; ++round) {
    tulvar::bench::Cost c[2];
    for (int side = 0; side < 2; ++side) {
      const bool loopSide = (side == 0) == (round % 2 == 0);  // alternate which goes first
      c[loopSide ? 0 : 1] = RunToEnd(loopSide ? loop : bare);
    }
    if (c[0].wall < 0 || c[1].wall < 0) {
      std::fprintf(stderr, "bench_wire: a run failed\n");
      return 1;
    }
    loopRates.push_back(kIterations / c[0].wall);
    bareRates.push_back(kIterations / c[1].wall);
    loopCpu.push_back(c[0].cpu / kIterations * 1e6);
    bareCpu.push_back(c[1].cpu / kIterations * 1e6);
    ratios.push_back(c[1].wall / c[0].wall);
  }
  const double ratio = Median(ratios);
  std::printf("whole processes, %d GETs each, medians of %d alternating rounds:\n", kIterations, kRounds);
  std::printf("  tulvar-run, ForNode with one measured EndPoint: %.0f requests/s, %.1f us CPU per request\n",
              Median(loopRates), Median(loopCpu));
  std::printf("  bare libcurl loop, one reused handle:           %.0f requests/s, %.1f us CPU per request\n",
              Median(bareRates), Median(bareCpu));
  std::printf("  ratio tulvar-run / bare: %.3f (rounds:", ratio);
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf("; target at least %.2f)\n%s\n", kTarget, ratio >= kTarget ? "PASS" : "BELOW TARGET");
  return ratio >= kTarget ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) return bareMain(argv[2], std::atoi(argv[3]));

  // Another build's tulvar-run may be named, to compare builds against the same bare loop.
  const std::string binary = argc == 2 ? argv[1] : std::string(TULVAR_BINARY_DIR) + "/tulvar-run";
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "bench_wire: %s is not built\n", binary.c_str());
    return 1;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string pattern = (fs::temp_directory_path() / "tulvar-bench-wire-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);

  int code = 1;
  if (std::optional<std::string> nginx = tulvar::bench::OnPath("nginx")) {
    const std::string hit = std::string("location = /hit { default_type application/json; return 200 '") + kAnswer + "'; }";
    tulvar::bench::LocalNginx server(*nginx, dir / "nginx", {hit, 64, false});
    if (server.Ready()) {
      std::printf("server: nginx (%s) on 127.0.0.1:%d\n", nginx->c_str(), server.Port());
      code = compare(self, binary, dir, server.Port());
    } else {
      std::fprintf(stderr, "bench_wire: nginx did not start:\n%s", server.Diagnostics().c_str());
    }
  } else {
    std::printf("server: nginx is not installed (apt-get install nginx-light gives the figure against it); using cpp-httplib in this process instead\n");
    HttplibServer server;
    code = server.port() > 0 ? compare(self, binary, dir, server.port()) : 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
