// Requests per second of the EndPoint executor against a bare libcurl loop over one
// reused handle, both talking to the same local server in the same run.
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "controller/endpoint.h"
#include "controller/http_client.h"
#include "models/builder.h"

namespace {

constexpr int kRequests = 2000;
constexpr int kWarmup = 100;
// Both loops run in alternating blocks, so a busy machine slows both alike.
constexpr int kBlock = 100;
constexpr double kTargetRatio = 0.9;

using Clock = std::chrono::steady_clock;

size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  Server() {
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000000);
    http.Get("/bench", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"items":[1,2,3]})", "application/json");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

// Seconds taken by n bare transfers on one handle that keeps its connection.
double bareCurl(CURL* h, std::string& body, int n, bool& ok) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK || body.empty()) ok = false;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double endpointRuns(tulvar::models::Builder& doc, const tulvar::models::Nodes& node, int n, bool& ok) {
  tulvar::controller::EndpointController controller;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    tulvar::controller::NodeOutput out = controller.ExecuteNode(&doc, "", node);
    if (out.Err || out.Text.empty()) ok = false;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  Server server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/bench";

  // The executor's node, inside a flow document as the runner would hand it over.
  tulvar::models::Nodes node;
  node.ID = "ep";
  node.Type = "EndPoint";
  node.Config = {{"method", "GET"}, {"url", url}};
  tulvar::models::Builder doc;
  doc.Nodes = std::vector<tulvar::models::Nodes>{node};
  doc.NormalizeNodes();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // The same exchange as the executor's: it asks for gzip, and the server then
  // compresses every answer; without this the bench would time the server's zlib.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");

  bool ok = true;
  // Warm both paths: connections, DNS, allocator.
  bareCurl(h, sink, kWarmup, ok);
  endpointRuns(doc, node, kWarmup, ok);

  double bareTotal = 0;
  double endpointTotal = 0;
  for (int block = 0; block < kRequests / kBlock; ++block) {
    if (block % 2 == 0) {
      bareTotal += bareCurl(h, sink, kBlock, ok);
      endpointTotal += endpointRuns(doc, node, kBlock, ok);
    } else {
      endpointTotal += endpointRuns(doc, node, kBlock, ok);
      bareTotal += bareCurl(h, sink, kBlock, ok);
    }
  }
  curl_easy_cleanup(h);
  tulvar::controller::http::CloseIdleConnections();

  if (!ok) {
    std::fprintf(stderr, "a request failed during the benchmark\n");
    return 1;
  }
  double bareRps = kRequests / bareTotal;
  double endpointRps = kRequests / endpointTotal;
  double ratio = endpointRps / bareRps;
  std::printf("%d sequential requests each\n", kRequests);
  std::printf("bare libcurl (one reused handle): %.0f req/s\n", bareRps);
  std::printf("EndPoint executor:                %.0f req/s\n", endpointRps);
  std::printf("ratio EndPoint / bare: %.3f (target >= %.1f)%s\n", ratio, kTargetRatio,
              ratio >= kTargetRatio ? "" : "  BELOW TARGET");
  return 0;
}
