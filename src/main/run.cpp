// tulvar-run: runs one flow document from the command line and prints the result.
//   tulvar-run FILE   (FILE "-" reads standard input; a FILE ending in ".tulvar" is
//                      a package, opened with this installation's package key)
// Exit status: 0 with the final running text on standard output; 1 when the run
// fails (the error on standard error); 2 when FILE cannot be read or is no flow;
// 130 when SIGINT or SIGTERM cancelled the run.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/builder_package.h"
#include "controller/node.h"
#include "json/codec.h"
#include "models/builder.h"
#include "utils/crypto.h"

namespace {

bool readAll(const std::string& path, std::string& out) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return !in.bad();
}

bool isPackage(const std::string& path) {
  static constexpr std::string_view kExt = ".tulvar";
  if (path.size() <= kExt.size()) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - kExt.size());
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kExt[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tulvar;
  if (argc != 2) {
    std::cerr << "usage: tulvar-run FILE   (a flow document as JSON or a .tulvar package; - reads standard input)\n";
    return 2;
  }
  const std::string path = argv[1];
  std::string text;
  if (!readAll(path, text)) {
    std::cerr << "tulvar-run: cannot read " << path << "\n";
    return 2;
  }
  // A package file holds the raw sealed bytes; the opening takes them as base64,
  // the form they travel in over the bridge.
  Result<models::Builder> doc = isPackage(path) ? app::ImportBuilderSecure(utils::Base64Encode(text))
                                                : json::DecodeText<models::Builder>(text);
  if (!doc) {
    std::cerr << "tulvar-run: " << path << " is not a flow document: " << doc.error().message() << "\n";
    return 2;
  }
  // SIGINT and SIGTERM cancel the run: one thread waits for them, every other
  // thread (started after this) keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Static: the waiting thread may still hold it while the program exits.
  static controller::RunContext ctx;
  std::thread([stopSignals] {
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    ctx.Cancel();
  }).detach();

  Result<std::string> result = controller::RunFlow(*doc, ctx);
  if (!result) {
    std::cerr << result.error().message() << "\n";
    return ctx.Cancelled() ? 130 : 1;
  }
  std::cout << *result << "\n";
  return 0;
}
