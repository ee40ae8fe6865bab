// tulvar-serve: the backend and the page over HTTP on 127.0.0.1, for headless use and
// page tests. Prints one line, http://127.0.0.1:PORT/#token=TOKEN, once it accepts
// connections; ends on SIGINT or SIGTERM, cancelling the flow runs in progress first
// (a second signal ends it at once).
//   tulvar-serve [--port N] | --help | --version
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/startup.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/serve.h"

namespace {

// There is no window: the shell's context has nothing to maximise.
class NoWindow final : public tulvar::app::ShellContext {
 public:
  void Maximise() override {}
};

bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

#ifndef TULVAR_VERSION
#define TULVAR_VERSION "0.0.0"
#endif

constexpr const char* kUsage = "usage: tulvar-serve [--port N]   (N from 0 to 65535; 0 or none picks a free port)\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tulvar;

  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::cout << "tulvar-serve " << TULVAR_VERSION << "\n";
      return 0;
    }
    if (arg == "--help") {
      std::cout << "usage: tulvar-serve [--port N]\n"
                   "Serves Tulvar's page and backend over HTTP on 127.0.0.1, behind a token.\n"
                   "  --port N    listen on port N (0 to 65535; 0 or none picks a free port)\n"
                   "  --version   print the version and end\n";
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) {
      if (!parsePort(argv[++i], port)) return usage();
    } else if (arg.rfind("--port=", 0) == 0) {
      if (!parsePort(arg.substr(7), port)) return usage();
    } else {
      return usage();
    }
  }

  // The signals are taken by one waiting thread; every thread started from here on
  // inherits the mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  return app::Start([&](app::App& application) -> Error {
    shell::Bridge bridge(application);
    shell::Server server(bridge, shell::ServeOptions{port, ""});
    if (Error e = server.Bind()) return e;

    NoWindow context;
    application.startup(context);

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
      int received = 0;
      for (;;) {
        int sig = 0;
        if (sigwait(&stopSignals, &sig) != 0) continue;
        if (finished) return;
        if (++received == 1) {
          log::Line("tulvar-serve: deteniendo");
          // Runs first: a request still running a flow would keep the server from stopping.
          application.shutdown(context);
          server.Stop();
        } else {
          log::Line("tulvar-serve: segunda señal, fin inmediato");
          std::fflush(nullptr);
          std::_Exit(1);
        }
      }
    });

    // The listening socket is open already: whoever reads this line can connect.
    std::cout << server.Url() << std::endl;
    Error failed = server.Run();

    finished = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    application.shutdown(context);  // does nothing more when the signal did it already
    return failed;
  });
}
