// A loop under load against the load tools people reach for, side by side in one
// run: a local nginx answers a small fixed body, and wrk, hey, autocannon, Locust and
// tulvar-run (an EndPoint-only loop under `--workers N`) each hit it at 1, 16, 64 and
// 256 connections, in rounds whose order of tools turns from one round to the next.
// Requests per second are the medians of the rounds, with each tool's peak memory
// (the largest resident set of its process tree, from wait4). Then a rate of 2,000
// per second held for 20 s, and 1,000 workers that keep no records.
//
// Goals (the program exits non-zero when one is missed, saying which): at 64 workers
// tulvar-run reaches at least half of wrk's rate and is ahead of every other tool; the
// rate run's achieved rate is within 1% of 2,000; 1,000 workers stay under 200 MB.
// A tool that is not installed is skipped, with how to install it.
//
//   bench_load [--quick] [--seconds S] [--rounds R] [--connections 1,16,64,256]
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_nginx.h"
#include "process_cost.h"
#include "support/ports.h"
#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tulvar::bench::Median;

constexpr double kShareOfWrk = 0.5;
constexpr int kGoalConnections = 64;
constexpr double kRate = 2000;
constexpr double kRateSeconds = 20;
constexpr double kRateTolerance = 0.01;
constexpr int kManyWorkers = 1000;
constexpr double kManyWorkersLimitMb = 200;
constexpr const char* kInstall = "scripts/install-deps --bench";

struct Options {
  double seconds = 8;
  int rounds = 3;
  double rateSeconds = kRateSeconds;
  std::vector<int> connections = {1, 16, 64, 256};
};

// ---- running a program ----

struct Ran {
  bool ok = false;        // ended by itself with status 0
  int status = -1;        // the exit status, or -1
  double wall = 0;        // seconds
  double peakMb = 0;      // largest resident set of the process and its waited-for children
  std::string out, err;   // what it wrote
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv to its end (killed after `limit`), standard output and error in files in
// `dir`. A program that ends with a non-zero status still gives what it wrote.
Ran runProgram(const std::vector<std::string>& argv, const fs::path& dir, double limit) {
  Ran r;
  const fs::path out = dir / "out.txt", err = dir / "err.txt";
  const auto t0 = Clock::now();
  const pid_t pid = tulvar::testing::SpawnWithFiles(argv, "/dev/null", out.string(), err.string());
  if (pid <= 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) return r;
    if (!killed && Clock::now() - t0 > std::chrono::duration<double>(limit)) {
      // Its process group is its own only for some tools; the process is enough here.
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.ok = !killed && r.status == 0;
  r.out = slurp(out);
  r.err = slurp(err);
  if (killed) r.err += "\n(killed after " + std::to_string(static_cast<int>(limit)) + " s)";
  return r;
}

std::string tail(const std::string& text, size_t n = 400) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The directory of PATH that holds `name`, as a shell finds it.
// The number after `label` in `text` (wrk's and hey's "Requests/sec:").
std::optional<double> numberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = text.c_str() + at + label.size();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  return v;
}

// ---- the tools ----

struct Measured {
  double rps = -1;  // negative: the tool failed
  double peakMb = 0;
  std::string problem;
};

struct Tool {
  std::string name;
  std::string missing;  // how to install it, when it is not there
  // Measures one run at `connections` for `seconds`, in a scratch folder of its own.
  std::function<Measured(int connections, double seconds, const fs::path& scratch)> measure;
};

std::string secondsText(double s) { return std::to_string(static_cast<long>(std::lround(s))); }

Measured failed(const Ran& r, const std::string& what) {
  Measured m;
  m.peakMb = r.peakMb;
  m.problem = what + " (status " + std::to_string(r.status) + "): " + tail(r.err.empty() ? r.out : r.err);
  return m;
}

Tool wrkTool(const std::string& url) {
  Tool t{"wrk", "", {}};
  const std::optional<std::string> bin = tulvar::bench::OnPath("wrk");
  if (!bin) {
    t.missing = "apt-get install wrk (or " + std::string(kInstall) + ")";
    return t;
  }
  t.measure = [bin = *bin, url](int c, double seconds, const fs::path& dir) {
    // Two threads, as on the two cores here; wrk wants no more threads than connections.
    const int threads = std::min(2, c);
    const Ran r = runProgram({bin, "-t" + std::to_string(threads), "-c" + std::to_string(c), "-d" + secondsText(seconds) + "s", url},
                             dir, seconds + 60);
    const std::optional<double> rps = numberAfter(r.out, "Requests/sec:");
    if (!r.ok || !rps) return failed(r, "wrk");
    Measured m{*rps, r.peakMb, ""};
    if (r.out.find("Non-2xx") != std::string::npos || r.out.find("Socket errors") != std::string::npos) {
      m.problem = "errors: " + tail(r.out, 200);
    }
    return m;
  };
  return t;
}

Tool heyTool(const std::string& url) {
  Tool t{"hey", "", {}};
  const std::optional<std::string> bin = tulvar::bench::OnPath("hey");
  if (!bin) {
    t.missing = "apt-get install hey (or " + std::string(kInstall) + ")";
    return t;
  }
  t.measure = [bin = *bin, url](int c, double seconds, const fs::path& dir) {
    const Ran r = runProgram({bin, "-z", secondsText(seconds) + "s", "-c", std::to_string(c), url}, dir, seconds + 60);
    const std::optional<double> rps = numberAfter(r.out, "Requests/sec:");
    if (!r.ok || !rps) return failed(r, "hey");
    Measured m{*rps, r.peakMb, ""};
    if (r.out.find("Error distribution") != std::string::npos) m.problem = "errors: " + tail(r.out, 200);
    return m;
  };
  return t;
}

Tool autocannonTool(const std::string& url) {
  Tool t{"autocannon", "", {}};
  const fs::path script = fs::path(TULVAR_SOURCE_DIR) / "bench" / "node_modules" / "autocannon" / "autocannon.js";
  const std::optional<std::string> node = tulvar::bench::OnPath("node");
  if (!node || !fs::exists(script)) {
    t.missing = std::string(kInstall) + " (npm ci in bench/)";
    return t;
  }
  t.measure = [node = *node, script, url](int c, double seconds, const fs::path& dir) {
    // The script itself under node, so that wait4 sees node and not npx.
    const Ran r = runProgram({node, script.string(), "-c", std::to_string(c), "-d", secondsText(seconds), "-j", url}, dir,
                             seconds + 60);
    Measured m;
    m.peakMb = r.peakMb;
    try {
      const nlohmann::json j = nlohmann::json::parse(r.out);
      const double total = j.at("requests").at("total").get<double>();
      const double duration = j.at("duration").get<double>();  // seconds
      if (!r.ok || duration <= 0) return failed(r, "autocannon");
      m.rps = total / duration;
      const double errors = j.value("errors", 0.0) + j.value("non2xx", 0.0);
      if (errors > 0) m.problem = "errors: " + std::to_string(static_cast<long>(errors));
    } catch (const std::exception& e) {
      return failed(r, std::string("autocannon: ") + e.what());
    }
    return m;
  };
  return t;
}

Tool locustTool(const std::string& url) {
  Tool t{"locust", "", {}};
  const std::optional<std::string> bin = tulvar::bench::OnPath("locust");
  if (!bin) {
    t.missing = "apt-get install python3-locust (or " + std::string(kInstall) + ")";
    return t;
  }
  t.measure = [bin = *bin, url](int c, double seconds, const fs::path& dir) {
    const fs::path file = dir / "locustfile.py";
    std::ofstream(file) << "from locust import HttpUser, constant, task\n\n\n"
                           "class Hit(HttpUser):\n"
                           "    wait_time = constant(0)\n\n"
                           "    @task\n"
                           "    def hit(self):\n"
                           "        self.client.get(\"/\")\n";
    const std::string prefix = (dir / "locust").string();
    const std::string users = std::to_string(c);
    const Ran r = runProgram({bin, "--headless", "-u", users, "-r", users, "-t", secondsText(seconds) + "s", "--host",
                              url, "-f", file.string(), "--csv", prefix, "--only-summary", "--loglevel", "WARNING"},
                             dir, seconds + 60);
    // The "Aggregated" row of its statistics: requests per second over the run.
    std::ifstream csv(prefix + "_stats.csv");
    std::string header, line;
    std::getline(csv, header);
    std::vector<std::string> names;
    {
      std::stringstream s(header);
      for (std::string f; std::getline(s, f, ',');) names.push_back(f);
    }
    const auto column = std::find(names.begin(), names.end(), "Requests/s");
    const auto failures = std::find(names.begin(), names.end(), "Failure Count");
    while (std::getline(csv, line)) {
      std::vector<std::string> fields;
      std::stringstream s(line);
      for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
      if (fields.size() != names.size() || line.find("Aggregated") == std::string::npos) continue;
      if (column == names.end()) break;
      Measured m;
      m.rps = std::strtod(fields[static_cast<size_t>(column - names.begin())].c_str(), nullptr);
      m.peakMb = r.peakMb;
      if (failures != names.end() && std::strtod(fields[static_cast<size_t>(failures - names.begin())].c_str(), nullptr) > 0) {
        m.problem = "failures reported";
      }
      return m;
    }
    return failed(r, "locust: no Aggregated row in its statistics");
  };
  return t;
}

// The flow that tulvar-run is given: a ForNode over a long range whose one measured
// EndPoint asks `url`, under `load`; the time limit ends it.
std::string loadFlow(const std::string& url, const std::string& load) {
  return R"({"name":"load","nodes":[
 {"id":"s","type":"Start","config":{"payload":""}},
 {"id":"f","type":"ForNode","config":{"mainList":"config.i","measureTimes":true,
   "range":{"enabled":true,"start":0,"count":1000000000},"load":)" +
         load + R"(}},
 {"id":"ef","type":"EndForNode"},{"id":"e","type":"End"},
 {"id":"m","type":"EndPoint","config":{"method":"GET","url":")" +
         url + R"("}}],
 "edges":[{"id":"1","from":"s","to":"f"},{"id":"2","from":"f","to":"ef"},{"id":"3","from":"ef","to":"e"},
          {"id":"4","from":"m","to":"f"}]})";
}

struct TulvarRun {
  Ran ran;
  nlohmann::json loop;  // the loop's part of the report
  std::string problem;
};

// Runs tulvar-run as a user runs it headless: the flow file, a load option, a report.
TulvarRun runTulvar(const std::string& binary, const std::string& flow, const std::vector<std::string>& loadArgs,
                    const fs::path& dir, double limit) {
  TulvarRun t;
  const fs::path flowPath = dir / "flow.json", report = dir / "report.json";
  std::ofstream(flowPath) << flow;
  fs::remove(report);
  std::vector<std::string> argv = {binary, "--quiet"};
  argv.insert(argv.end(), loadArgs.begin(), loadArgs.end());
  argv.insert(argv.end(), {"--report", report.string(), flowPath.string()});
  t.ran = runProgram(argv, dir, limit);
  if (!t.ran.ok) {
    t.problem = "tulvar-run (status " + std::to_string(t.ran.status) + "): " + tail(t.ran.err);
    return t;
  }
  try {
    const nlohmann::json r = nlohmann::json::parse(slurp(report));
    t.loop = r.at("loops").at(0);
    const double failures = t.loop.at("endpoints").at(0).value("failures", 0.0);
    if (failures > 0) t.problem = std::to_string(static_cast<long>(failures)) + " failed calls";
  } catch (const std::exception& e) {
    t.problem = std::string("report: ") + e.what();
  }
  return t;
}

Tool tulvarTool(const std::string& binary, const std::string& url) {
  Tool t{"tulvar", "", {}};
  t.measure = [binary, url](int c, double seconds, const fs::path& dir) {
    const std::string load = R"({"mode":"workers","workers":1,"maxDurationSeconds":)" + std::to_string(seconds) +
                             R"(,"keepRecords":false})";
    const TulvarRun run = runTulvar(binary, loadFlow(url, load), {"--workers", std::to_string(c)}, dir, seconds + 60);
    Measured m;
    m.peakMb = run.ran.peakMb;
    if (run.loop.is_null()) {
      m.problem = run.problem;
      return m;
    }
    m.rps = run.loop.value("achievedRate", -1.0);
    m.problem = run.problem;
    return m;
  };
  return t;
}

std::string load() {
  double avg[3] = {0, 0, 0};
  if (::getloadavg(avg, 3) < 0) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", avg[0], avg[1], avg[2]);
  return text;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--quick") {
      o.seconds = 3;
      o.rounds = 1;
      o.rateSeconds = 5;
    } else if (a == "--seconds") {
      const char* v = value();
      if (v == nullptr || (o.seconds = std::atof(v)) <= 0) return false;
    } else if (a == "--rounds") {
      const char* v = value();
      if (v == nullptr || (o.rounds = std::atoi(v)) <= 0) return false;
    } else if (a == "--connections") {
      const char* v = value();
      if (v == nullptr) return false;
      o.connections.clear();
      std::stringstream s(v);
      for (std::string n; std::getline(s, n, ',');) {
        const int c = std::atoi(n.c_str());
        if (c <= 0) return false;
        o.connections.push_back(c);
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parseOptions(argc, argv, opt)) {
    std::fprintf(stderr, "usage: bench_load [--quick] [--seconds S] [--rounds R] [--connections 1,16,64,256]\n");
    return 2;
  }
  const std::string binary = std::string(TULVAR_BINARY_DIR) + "/tulvar-run";
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "bench_load: %s is not built\n", binary.c_str());
    return 1;
  }
  const std::optional<std::string> nginxBin = tulvar::bench::OnPath("nginx");
  if (!nginxBin) {
    std::fprintf(stderr, "bench_load: nginx is not installed: apt-get install nginx (or %s)\n", kInstall);
    return 1;
  }

  std::string pattern = (fs::temp_directory_path() / "tulvar-bench-load-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  // Every tool runs in a home of its own here, so that none reads the user's settings.
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  fs::create_directories(dir / "home");
  // The many connections of the largest runs need descriptors; take what is allowed.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  int code = 0;
  std::vector<std::string> missed;
  {
    tulvar::bench::LocalNginx nginx(*nginxBin, dir / "nginx",
                                    {R"(location / { default_type text/plain; return 200 "ok"; })", 8192, true});
    if (!nginx.Ready()) {
      std::fprintf(stderr, "bench_load: nginx did not start: %s\n", tail(nginx.Diagnostics()).c_str());
      fs::remove_all(dir);
      return 1;
    }
    const std::string url = nginx.Url();
    std::printf("nginx (one worker) at %s; %d round(s) of %.0f s per tool; load %s\n", url.c_str(), opt.rounds,
                opt.seconds, load().c_str());

    std::vector<Tool> tools = {wrkTool(url), heyTool(url), autocannonTool(url), locustTool(url), tulvarTool(binary, url)};
    for (const Tool& t : tools) {
      if (!t.measure) std::printf("  %s: skipped, not installed (%s)\n", t.name.c_str(), t.missing.c_str());
    }
    std::vector<const Tool*> present;
    for (const Tool& t : tools) {
      if (t.measure) present.push_back(&t);
    }

    // One warm-up run of tulvar-run, so that the first measured one pays no cold start.
    tulvarTool(binary, url).measure(16, 1, dir);

    // results[tool][connections] = one Measured per round
    std::map<std::string, std::map<int, std::vector<Measured>>> results;
    for (int round = 0; round < opt.rounds; ++round) {
      for (size_t ci = 0; ci < opt.connections.size(); ++ci) {
        const int c = opt.connections[ci];
        for (size_t k = 0; k < present.size(); ++k) {
          // Each round and each connection count starts with another tool.
          const Tool& t = *present[(k + static_cast<size_t>(round) + ci) % present.size()];
          const fs::path scratch = dir / "runs" / t.name;
          fs::create_directories(scratch);
          const Measured m = t.measure(c, opt.seconds, scratch);
          results[t.name][c].push_back(m);
          std::printf("  round %d  %-10s c=%-4d %10.0f req/s %7.1f MB  (load %s)%s%s\n", round + 1, t.name.c_str(), c,
                      m.rps, m.peakMb, load().c_str(), m.problem.empty() ? "" : "  ", m.problem.c_str());
          std::fflush(stdout);
        }
      }
    }

    // The table: medians of the rounds, ratios to wrk.
    std::printf("\nrequests/s (median of %d), ratio to wrk, peak MB (median of the rounds' peaks):\n", opt.rounds);
    std::printf("  %-10s", "tool");
    for (int c : opt.connections) std::printf(" | %7s c=%-4d %5s %6s", "", c, "", "");
    std::printf("\n");
    std::map<std::string, std::map<int, double>> rate;
    for (const Tool* t : present) {
      std::printf("  %-10s", t->name.c_str());
      for (int c : opt.connections) {
        std::vector<double> rps, mb;
        bool broken = false;
        for (const Measured& m : results[t->name][c]) {
          if (m.rps < 0) broken = true;
          rps.push_back(m.rps);
          mb.push_back(m.peakMb);
        }
        if (broken || rps.empty()) {
          std::printf(" | %30s", "failed");
          missed.push_back(t->name + " failed at " + std::to_string(c) + " connections");
          continue;
        }
        rate[t->name][c] = Median(rps);
        const auto wrk = rate.find("wrk");
        char ratio[16] = "     -";
        if (wrk != rate.end() && wrk->second.count(c) > 0 && wrk->second[c] > 0) {
          std::snprintf(ratio, sizeof ratio, "%6.3f", rate[t->name][c] / wrk->second[c]);
        }
        std::printf(" | %9.0f %s %6.1f MB", rate[t->name][c], ratio, Median(mb));
      }
      std::printf("\n");
    }

    // The goals at 64 workers.
    if (std::find(opt.connections.begin(), opt.connections.end(), kGoalConnections) != opt.connections.end() &&
        rate["tulvar"].count(kGoalConnections) > 0) {
      const double ours = rate["tulvar"][kGoalConnections];
      if (rate["wrk"].count(kGoalConnections) > 0) {
        const double share = ours / rate["wrk"][kGoalConnections];
        const bool ok = share >= kShareOfWrk;
        std::printf("goal: at %d workers tulvar-run >= %.2f of wrk: %.3f %s\n", kGoalConnections, kShareOfWrk, share,
                    ok ? "met" : "MISSED");
        if (!ok) missed.push_back("tulvar-run at 64 workers below half of wrk");
      } else {
        std::printf("goal: at %d workers tulvar-run >= %.2f of wrk: not judged, wrk not measured\n", kGoalConnections,
                    kShareOfWrk);
      }
      for (const auto& [name, byConnections] : rate) {
        if (name == "wrk" || name == "tulvar" || byConnections.count(kGoalConnections) == 0) continue;
        const double theirs = byConnections.at(kGoalConnections);
        const bool ok = ours > theirs;
        std::printf("goal: at %d workers tulvar-run ahead of %s: %.0f vs %.0f %s\n", kGoalConnections, name.c_str(), ours,
                    theirs, ok ? "met" : "MISSED");
        if (!ok) missed.push_back("tulvar-run at 64 workers not ahead of " + name);
      }
    }

    // A rate held: 2,000 per second over 20 s, read back from the report.
    {
      const fs::path scratch = dir / "runs" / "rate";
      fs::create_directories(scratch);
      const std::string loadText = R"({"mode":"rate","maxDurationSeconds":)" + std::to_string(opt.rateSeconds) +
                                   R"(,"keepRecords":false})";
      const TulvarRun run = runTulvar(binary, loadFlow(url, loadText), {"--rate", std::to_string(static_cast<int>(kRate))},
                                      scratch, opt.rateSeconds + 60);
      if (run.loop.is_null()) {
        std::printf("rate %.0f/s: tulvar-run failed: %s\n", kRate, run.problem.c_str());
        missed.push_back("rate run failed");
      } else {
        const double achieved = run.loop.value("achievedRate", 0.0);
        const double off = std::abs(achieved / kRate - 1);
        // The seconds wholly inside the run, for how even it was.
        double least = 1e18, most = 0;
        const nlohmann::json timeline = run.loop.value("timeline", nlohmann::json::array());
        for (size_t i = 0; i + 1 < timeline.size(); ++i) {
          const double started = timeline[i].value("started", 0.0);
          least = std::min(least, started);
          most = std::max(most, started);
        }
        const bool ok = off <= kRateTolerance;
        std::printf("goal: rate %.0f/s over %.0f s: achieved %.1f/s (%.2f%% off, limit %.0f%%), %.0f late starts, "
                    "whole seconds started %.0f..%.0f, peak %.1f MB (load %s) %s\n",
                    kRate, opt.rateSeconds, achieved, off * 100, kRateTolerance * 100, run.loop.value("lateStarts", 0.0),
                    timeline.size() > 1 ? least : 0, most, run.ran.peakMb, load().c_str(), ok ? "met" : "MISSED");
        if (!ok) missed.push_back("rate of 2,000/s not held within 1%");
        if (!run.problem.empty()) std::printf("  (%s)\n", run.problem.c_str());
      }
    }

    // Many workers, no records: the memory of 1,000 threads and their connections.
    {
      const fs::path scratch = dir / "runs" / "many";
      fs::create_directories(scratch);
      const std::string loadText = R"({"mode":"workers","workers":1,"maxDurationSeconds":)" + std::to_string(opt.seconds) +
                                   R"(,"keepRecords":false})";
      const TulvarRun run = runTulvar(binary, loadFlow(url, loadText), {"--workers", std::to_string(kManyWorkers)}, scratch,
                                      opt.seconds + 60);
      if (run.loop.is_null()) {
        std::printf("%d workers: tulvar-run failed: %s\n", kManyWorkers, run.problem.c_str());
        missed.push_back("1,000 workers run failed");
      } else {
        const bool ok = run.ran.peakMb < kManyWorkersLimitMb;
        std::printf("goal: %d workers, no records: peak %.1f MB (limit %.0f MB), %.0f req/s (load %s) %s\n", kManyWorkers,
                    run.ran.peakMb, kManyWorkersLimitMb, run.loop.value("achievedRate", 0.0), load().c_str(),
                    ok ? "met" : "MISSED");
        if (!ok) missed.push_back("1,000 workers above 200 MB");
        if (!run.problem.empty()) std::printf("  (%s)\n", run.problem.c_str());
      }
    }
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!missed.empty()) {
    std::printf("missed:\n");
    for (const std::string& m : missed) std::printf("  %s\n", m.c_str());
    code = 1;
  } else {
    std::printf("PASS\n");
  }
  return code;
}
