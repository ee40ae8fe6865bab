// Serve mode: the page and the bridge over HTTP on 127.0.0.1. The server runs in
// this process for the protocol (token, Host and Origin refusals, envelopes, files,
// overlapping calls) and as the real tulvar-serve program for its start and end.
#include "shell/serve.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "configuration/configuration.h"
#include "json/codec.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/fixture.h"
#include "support/processes.h"

// Declared here so spawnServe can hand this process's current environment to posix_spawn; the
// ServeProgram tests change HOME, XDG_CONFIG_HOME or TMPDIR before spawning, and the child sees
// those values.
extern char** environ;

namespace tulvar::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OneRequestFlow;

// regex_match must cover the whole string, so this accepts only the bare address: group 1 is the
// port and group 2 the token, exactly 32 lowercase hex digits. readLine drops the '\n', so a
// printed line matches too, but a trailing blank or an upper-case digit does not.
const std::regex kUrlLine(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))");

// Each test gets its own home, upstream, app, bridge and a bound server running on a background
// thread. Members are built in declaration order (bridge_ from app_, server_ from bridge_) and
// destroyed in reverse, so the server goes before the bridge and app it was built from.
class ServeTest : public ::testing::Test {
 protected:
  // An Error is true on failure, hence ASSERT_FALSE. Bind runs before the thread starts, so Port()
  // and Token() hold their values when the test body begins and a request cannot reach an unbound
  // server.
  void SetUp() override {
    ASSERT_FALSE(configuration::LoadConfig());
    ASSERT_FALSE(server_.Bind());
    thread_ = std::thread([this] { runError_ = server_.Run(); });
  }
  // Stop has to come first: Run blocks until stopped, so joining first would wait forever.
  // runError_ is read only after join, so the thread's write is complete.
  void TearDown() override {
    server_.Stop();
    thread_.join();
    EXPECT_FALSE(runError_) << runError_.message();
  }

  std::string hostPort() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

  // A fresh client for each call. The body is a JSON array of the method's arguments, posted to
  // /bridge/<method>.
  httplib::Result call(const std::string& method, const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", server_.Port());
    return client.Post(("/bridge/" + method).c_str(), headers, body, "application/json");
  }
  // The usual case: the valid token and no other headers.
  httplib::Result call(const std::string& method, const std::string& body) {
    return call(method, body, {{"X-Tulvar-Token", server_.Token()}});
  }
  // Page requests need no token, so headers default to none.
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", server_.Port());
    return client.Get(path.c_str(), headers);
  }

  testing::ShellHome home_;
  testing::Upstream upstream_;
  app::App app_;
  Bridge bridge_{app_};
  Server server_{bridge_};
  std::thread thread_;
  Error runError_;
};

TEST_F(ServeTest, TheAddressCarriesAFreshTokenInItsFragment) {
  std::smatch m;
  const std::string url = server_.Url();
  ASSERT_TRUE(std::regex_match(url, m, kUrlLine)) << url;
  EXPECT_EQ(m[1].str(), std::to_string(server_.Port()));
  EXPECT_EQ(m[2].str(), server_.Token());

  // Another server, another token.
  Server other(bridge_);
  ASSERT_FALSE(other.Bind());
  EXPECT_NE(other.Token(), server_.Token());
  EXPECT_NE(other.Port(), server_.Port());
}

TEST_F(ServeTest, BridgeCallsNeedTheToken) {
  // Flips the last character between '0' and '1', keeping the length and the hex alphabet: "...a0"
  // becomes "...a1" and "...f7" becomes "...f0". The result differs in exactly one digit.
  std::string wrong = server_.Token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    std::string name;
    httplib::Headers headers;
  };
  // The header may be missing, empty, the first 16 of the 32 digits, one digit too long or
  // upper-cased. Every one is refused, so the token comparison is exact and case-sensitive.
  const std::vector<Case> refused = {
      {"no token", {}},
      {"empty token", {{"X-Tulvar-Token", ""}}},
      {"one digit off", {{"X-Tulvar-Token", wrong}}},
      {"a prefix", {{"X-Tulvar-Token", server_.Token().substr(0, 16)}}},
      {"longer", {{"X-Tulvar-Token", server_.Token() + "0"}}},
      {"upper case", {{"X-Tulvar-Token", [&] {
                         std::string t = server_.Token();
                         for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                         return t;
                       }()}}},
  };
  // SaveConfiguration with a copy whose Lenguaje is "pt". If it stays "en" after all the refused
  // calls, none of them ran the method; the last call, with the real token, makes the change.
  configuration::AppConfig changed = *configuration::Active();
  changed.Lenguaje = "pt";
  const std::string save = "[" + json::Encode(changed).value() + "]";
  for (const Case& c : refused) {
    auto res = call("SaveConfiguration", save, c.headers);
    // ASSERT stops this test when the connection itself failed, before status or body are read.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
    EXPECT_EQ(res->body, R"({"ok":false,"error":"token no válido"})") << c.name;
  }
  EXPECT_EQ(configuration::Active()->Lenguaje, "en") << "a refused call ran";

  auto res = call("SaveConfiguration", save);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"result":"se ha guardado con exito"})");
  EXPECT_EQ(configuration::Active()->Lenguaje, "pt");
}

TEST_F(ServeTest, OnlyTheLoopbackAddressAndItsOwnOriginAreServed) {
  const std::string port = std::to_string(server_.Port());
  // The port one above, with 65535 wrapping to 1, so it is a valid port that is never this
  // server's.
  const std::string otherPort = std::to_string(server_.Port() == 65535 ? 1 : server_.Port() + 1);
  struct Case {
    std::string name;
    httplib::Headers headers;
  };
  const std::vector<Case> refused = {
      {"host by name", {{"Host", "localhost:" + port}}},
      {"rebinding name", {{"Host", "tulvar.example:" + port}}},
      {"host without port", {{"Host", "127.0.0.1"}}},
      {"host on another port", {{"Host", "127.0.0.1:" + otherPort}}},
      {"foreign origin", {{"Origin", "http://evil.example"}}},
      {"opaque origin", {{"Origin", "null"}}},
      {"origin by name", {{"Origin", "http://localhost:" + port}}},
      {"origin over https", {{"Origin", "https://127.0.0.1:" + port}}},
      {"origin on another port", {{"Origin", "http://127.0.0.1:" + otherPort}}},
  };
  for (const Case& c : refused) {
    // The bridge call carries the valid token, so the header under test is the only reason it can
    // be refused. The page request below goes without a token and is refused for the same header.
    httplib::Headers withToken = c.headers;
    withToken.emplace("X-Tulvar-Token", server_.Token());
    auto res = call("GetConfiguration", "[]", withToken);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
    // Only the absence of a success envelope is checked, because the refusal text is not fixed for
    // these cases.
    EXPECT_EQ(res->body.find("\"ok\":true"), std::string::npos) << c.name;

    auto page = get("/", c.headers);
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->status, 403) << c.name;
  }

  // The page's own origin, as a browser sends it with a POST, is fine.
  auto res = call("GetConfiguration", "[]",
                  {{"X-Tulvar-Token", server_.Token()}, {"Origin", "http://" + hostPort()}, {"Host", hostPort()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServeTest, AnswersComeInOneEnvelope) {
  // The result is the active settings encoded the same way json::Encode does, placed inside
  // {"ok":true,"result":...}.
  auto res = call("GetConfiguration", "[]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, "{\"ok\":true,\"result\":" + json::Encode(*configuration::Active()).value() + "}");

  // A failed call is an answer too; only the envelope says it failed.
  res = call("GetConfiguration", "[1]");
  // A wrong argument count still answers 200; only "ok":false and the error text mark the failure.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":false,"error":"GetConfiguration espera 0 argumentos y recibió 1"})");

  // A method that returns nothing gives a JSON null result.
  res = call("LoadEndpointApiClient", R"(["c","r"])");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":true,"result":null})");

  // An unknown method is the one bridge failure with its own status, 404, while still answering in
  // the envelope shape.
  res = call("Borrar", "[]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"ok":false,"error":"método desconocido: Borrar"})");

  // Bridge methods are posted, never fetched.
  auto fetched = get("/bridge/GetConfiguration", {{"X-Tulvar-Token", server_.Token()}});
  // Even with a valid token, a GET on a bridge path is not routed and gets 404.
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 404);
}

TEST_F(ServeTest, ServesTheEmbeddedPageFromMemory) {
  ASSERT_FALSE(Assets().empty());
  // The bodies are compared with == inside EXPECT_TRUE, so a mismatch does not print whole files.
  for (const Asset& asset : Assets()) {
    auto res = get("/" + std::string(asset.path));
    ASSERT_TRUE(res) << asset.path;
    EXPECT_EQ(res->status, 200) << asset.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), asset.contentType) << asset.path;
    EXPECT_TRUE(res->body == asset.body) << asset.path;
  }

  // "/" serves the bytes of index.html.
  auto root = get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_TRUE(root->body == FindAsset("index.html")->body);
  // The header says what the page's own meta tag says.
  const std::string policy = root->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(root->body.find("content=\"" + policy + "\""), std::string::npos) << policy;

  // The code split off the start-up script is carried and served as script; every chunk the
  // document preloads is one of them.
  std::size_t chunks = 0;
  for (const Asset& asset : Assets()) {
    // 14 is the length of "assets/chunks/". Every asset under that folder must be served as UTF-8
    // JavaScript, and at least one must exist.
    if (asset.path.substr(0, 14) != "assets/chunks/") continue;
    ++chunks;
    EXPECT_EQ(asset.contentType, "text/javascript; charset=utf-8") << asset.path;
  }
  EXPECT_GT(chunks, 0u);
  const std::string_view index = FindAsset("index.html")->body;
  constexpr std::string_view preload = "rel=\"modulepreload\" href=\"";
  // Each href following rel="modulepreload" is cut up to its closing quote and looked up. For
  // example, href="assets/chunks/a.js" must name an existing asset. Searching from at + 1 moves on
  // to the next preload.
  for (std::size_t at = index.find(preload); at != std::string_view::npos; at = index.find(preload, at + 1)) {
    const std::size_t start = at + preload.size();
    const std::string path(index.substr(start, index.find('"', start) - start));
    EXPECT_NE(FindAsset(path), nullptr) << path;
  }

  // Lookup is by exact path: an unknown file, a folder, a path with ".." and a file path with a
  // trailing slash all get 404.
  for (const char* missing : {"/nada.js", "/assets/", "/../index.html", "/index.html/"}) {
    auto res = get(missing);
    ASSERT_TRUE(res) << missing;
    EXPECT_EQ(res->status, 404) << missing;
  }
}

std::string decoded(const std::string& body, const std::string& encoding) {
  if (encoding.empty()) return body;
  // The output buffer is fixed at 4 << 20 = 4,194,304 bytes, so a body that expands beyond it
  // fails to decode. An empty encoding means the body is already plain.
  std::string out(4 << 20, '\0');
  if (encoding == "br") {
    std::size_t size = out.size();
    // On success, size is rewritten to the decoded length, which trims out.
    if (BrotliDecoderDecompress(body.size(), reinterpret_cast<const uint8_t*>(body.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
      return "<not brotli>";
    }
    out.resize(size);
    return out;
  }
  z_stream stream{};
  // 16 + 15 tells zlib to expect a gzip wrapper with a 32 KiB window. Any encoding other than "br"
  // is decoded as gzip.
  if (inflateInit2(&stream, 16 + 15) != Z_OK) return "<no zlib>";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Input and output are handed over whole, so one Z_FINISH call suffices. Only Z_STREAM_END
  // counts as a complete stream; a truncated body gives the "<not gzip>" marker, which then fails
  // the caller's comparison.
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "<not gzip>";
}

// A browser's Accept-Encoding picks the encoding; the bytes decode to the page's file; the
// ETag names exactly those bytes and a revalidation with it gets 304 without a body.
TEST_F(ServeTest, PageFilesGoOutCompressedWithValidators) {
  const Asset* script = FindAsset("assets/app.js");
  ASSERT_NE(script, nullptr);
  struct Case {
    const char* accept;
    const char* encoding;
  };
  // Each case is an Accept-Encoding header and the encoding expected back. br wins when both are
  // allowed; q=0 or q=0.0 excludes an encoding; names match case-insensitively ("BR"); "*" allows
  // br. identity, or an empty header, gets the plain bytes. For example, "br;q=0, gzip" gets gzip.
  const Case cases[] = {
      {"gzip, deflate, br", "br"}, {"gzip, deflate", "gzip"}, {"br;q=0, gzip", "gzip"}, {"BR", "br"},
      {"*", "br"},                 {"identity", ""},          {"gzip;q=0.0", ""},      {"", ""},
  };
  std::set<std::string> tags;
  for (const Case& c : cases) {
    httplib::Client client("127.0.0.1", server_.Port());
    // Without this, httplib would decompress the body itself, and the raw bytes could not be
    // checked against the Content-Encoding header.
    client.set_decompress(false);
    httplib::Headers headers{{"Accept-Encoding", c.accept}};
    auto res = client.Get("/assets/app.js", headers);
    ASSERT_TRUE(res) << c.accept;
    EXPECT_EQ(res->status, 200) << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.encoding) << c.accept;
    // *c.encoding is nonzero only for a non-empty name, so a compressed answer must carry exactly
    // one Content-Encoding header and a plain answer none.
    EXPECT_EQ(res->get_header_value_count("Content-Encoding"), *c.encoding ? 1u : 0u) << c.accept;
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding") << c.accept;
    // no-cache makes a cache revalidate on every use, which is the 304 exchange tested below.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << c.accept;
    EXPECT_TRUE(decoded(res->body, c.encoding) == script->body) << c.accept;
    const std::string etag = res->get_header_value("ETag");
    ASSERT_EQ(etag.front(), '"') << etag;
    // Eight cases fall into three encodings (br, gzip, plain), and the set below must end with
    // exactly three tags, one per encoding.
    tags.insert(etag);

    // The same Accept-Encoding plus the tag just received must give 304 with an empty body.
    headers.emplace("If-None-Match", etag);
    auto again = client.Get("/assets/app.js", headers);
    ASSERT_TRUE(again) << c.accept;
    EXPECT_EQ(again->status, 304) << c.accept;
    EXPECT_TRUE(again->body.empty()) << c.accept;
  }
  // One tag per encoding: a cache never takes brotli bytes for plain ones.
  EXPECT_EQ(tags.size(), 3u);

  // The same bytes every time: made once and kept.
  const EncodedAsset first = EncodeFor(*script, "br");
  const EncodedAsset second = EncodeFor(*script, "br");
  // Equal data pointers show the br encoding is computed once and then reused, not redone per
  // request. The size check requires brotli to at least halve the script.
  EXPECT_EQ(first.body.data(), second.body.data());
  EXPECT_LT(first.body.size(), script->body.size() / 2);
}

TEST_F(ServeTest, BridgeScriptDefinesEveryMethodWithTheTokenFromTheFragment) {
  auto res = get("/bridge.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(res->body, ServeBridgeScript());
  for (const std::string& method : Bridge::Methods()) {
    // Every bridge method name must appear as a JSON-quoted string in the script.
    EXPECT_NE(res->body.find(json::Quote(method)), std::string::npos) << method;
  }
  // Each of these texts must occur somewhere in the script; the test checks their presence, not
  // the code around them.
  for (const char* piece : {"X-Tulvar-Token", "location.hash", "sessionStorage", "history.replaceState", "'/bridge/'",
                            "Object.defineProperty(window, 'tulvar'"}) {
    EXPECT_NE(res->body.find(piece), std::string::npos) << piece;
  }
  // The token itself never travels in a file.
  EXPECT_EQ(res->body.find(server_.Token()), std::string::npos);
}

TEST_F(ServeTest, RunsARealFlowOverHttp) {
  // The flow's result is the upstream body as a JSON string inside the envelope, hence the escaped
  // quotes.
  auto res = call("RunFlow", "[" + OneRequestFlow(upstream_.Url("/hello")) + "]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"result":"{\"saludo\":\"hola\"}"})");
}

TEST_F(ServeTest, RunFlowCallsOverlapOverHttp) {
  const std::string body = "[" + OneRequestFlow(upstream_.Url("/gate")) + "]";
  // Each thread writes only its own slot, so no lock is needed. A slot left empty after the joins
  // means that request failed at the connection level.
  std::string answers[2];
  std::thread first([&] {
    auto res = call("RunFlow", body);
    if (res) answers[0] = res->body;
  });
  std::thread second([&] {
    auto res = call("RunFlow", body);
    if (res) answers[1] = res->body;
  });
  first.join();
  second.join();
  // Both overlapping RunFlow calls on the same flow body must answer the same success envelope.
  EXPECT_EQ(answers[0], R"({"ok":true,"result":"juntos"})");
  EXPECT_EQ(answers[1], R"({"ok":true,"result":"juntos"})");
}

TEST(ServeLifecycle, StopBeforeRunEndsRunAtOnce) {
  app::App app;
  Bridge bridge(app);
  Server server(bridge);
  ASSERT_FALSE(server.Bind());
  // Stop before Run must make Run return at once without error; otherwise this test would hang.
  server.Stop();
  EXPECT_FALSE(server.Run());
}

TEST(ServeLifecycle, ATakenPortIsAClearFailure) {
  app::App app;
  Bridge bridge(app);
  Server first(bridge);
  ASSERT_FALSE(first.Bind());
  // Asks the second server for the port the first is already listening on; Bind must fail with a
  // message naming that address.
  Server second(bridge, ServeOptions{first.Port(), ""});
  Error e = second.Bind();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "no se pudo escuchar en 127.0.0.1:" + std::to_string(first.Port()));
}

// ---- The tulvar-serve program -------------------------------------------------

struct Child {
  // -1 means the child was not started.
  pid_t pid = -1;
  // -1 when the pipe could not be made.
  int out = -1;  // read end of its standard output
};

// TULVAR_BINARY_DIR comes from the build, so the tests run the program that was built alongside
// them.
const std::string kServeBinary = std::string(TULVAR_BINARY_DIR) + "/tulvar-serve";

Child spawnServe(const std::vector<std::string>& args, const fs::path& errFile) {
  int pipeFds[2];
  // If the pipe fails, a default Child comes back with pid -1, which the callers' ASSERT_GT
  // rejects.
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, fd 1 becomes the pipe's write end and both original ends are closed, so only
  // standard output holds the pipe. Standard error goes to errFile, created or truncated for each
  // start.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv = {kServeBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // posix_spawn takes non-const char pointers, so they point into argv, which must outlive the
  // call.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, kServeBinary.c_str(), &actions, nullptr, raw.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  child.out = pipeFds[0];
  return child;
}

// Everything up to the first line end, or to the end of the output.
std::string readLine(int fd) {
  // Reads one byte at a time so nothing past the newline is consumed; whatever follows stays in
  // the pipe for readRest.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Reads until end of file (0) or an error (-1), so it returns only once the pipe's write side is
// closed.
std::string readRest(int fd) {
  std::string rest;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
  return rest;
}

// The exit status, or 128 + the signal that ended it.
int waitExit(pid_t pid) {
  int status = 0;
  // -1 if waitpid fails. A child killed outright by SIGTERM (15) would give 128 + 15 = 143, so the
  // expected 0 means the program caught the signal and exited on its own.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

using testing::readFile;

class ServeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the built program, the tests in this fixture are skipped rather than failed.
    if (!fs::exists(kServeBinary)) GTEST_SKIP() << kServeBinary << " is not built (build the tulvar-serve target)";
  }
  testing::ShellHome home_;  // the child inherits HOME, XDG_CONFIG_HOME and the working folder
};

TEST_F(ServeProgram, PrintsOneAddressServesAndEndsCleanlyOnEitherSignal) {
  // The same start, serve and stop cycle runs once per signal, each time on a fresh child and a
  // truncated err.txt.
  for (int sig : {SIGTERM, SIGINT}) {
    Child child = spawnServe({}, home_.Root() / "err.txt");
    ASSERT_GT(child.pid, 0);
    const std::string line = readLine(child.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kUrlLine)) << line << "\n" << readFile(home_.Root() / "err.txt");

    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto answer = client.Post("/bridge/GetConfiguration", {{"X-Tulvar-Token", m[2].str()}}, "[]", "application/json");
    ASSERT_TRUE(answer);
    // rfind with position 0 is a prefix test: the answer must start with a success envelope whose
    // settings begin with Lenguaje "en".
    EXPECT_EQ(answer->body.rfind("{\"ok\":true,\"result\":{\"Lenguaje\":\"en\"", 0), 0u) << answer->body;

    ::kill(child.pid, sig);
    // After the signal the exit status must be 0, and end of file on standard output must follow
    // the single address line.
    EXPECT_EQ(waitExit(child.pid), 0) << "signal " << sig;
    EXPECT_EQ(readRest(child.out), "") << "more than one line on standard output";
    ::close(child.out);
    // The token appears nowhere in the program's log.
    EXPECT_EQ(readFile(home_.Root() / "err.txt").find(m[2].str()), std::string::npos);
  }
}

// The children of a process, by pid.
std::vector<pid_t> childrenOf(pid_t parent) {
  // Scans the whole process list on each call and keeps direct children only, not grandchildren.
  std::vector<pid_t> found;
  for (const testing::Process& p : testing::Processes()) {
    if (p.Parent == parent) found.push_back(p.Pid);
  }
  return found;
}

// A WritePython node that never returns holds a bridge call; one SIGTERM still ends
// the program at once, the call fails as cancelled, and neither the Python child nor
// its temporary script outlives it.
TEST_F(ServeProgram, ASignalCancelsARunningFlowAndLeavesNothingBehind) {
  // The folder is empty before the program starts and is handed to the child through TMPDIR. It
  // must hold something while the node runs and be empty again after the signal.
  const fs::path tmp = home_.Root() / "tmp";
  fs::create_directories(tmp);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
  Child child = spawnServe({}, home_.Root() / "err.txt");
  ASSERT_GT(child.pid, 0);
  const std::string line = readLine(child.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, kUrlLine)) << line << "\n" << readFile(home_.Root() / "err.txt");

  // The function sleeps 600 seconds, so the node only ends by being stopped.
  const std::string code = "import time\ndef main(p):\n    time.sleep(600)\n    return 1\n";
  // A three-node flow, Start to WritePython to End, joined by two edges.
  const std::string flow = json::Write(json::Value{
      {"id", "f"},
      {"nodes", {{{"id", "s"}, {"type", "Start"}, {"config", {{"payload", "{}"}}}},
                 {{"id", "w"}, {"type", "WritePython"}, {"config", {{"code", code}}}},
                 {{"id", "e"}, {"type", "End"}}}},
      {"edges", {{{"id", "1"}, {"from", "s"}, {"to", "w"}}, {{"id", "2"}, {"from", "w"}, {"to", "e"}}}}}).value();
  std::string answer;
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    // The 60-second read timeout lets the caller wait past the signal for the cancelled answer
    // instead of giving up early.
    client.set_read_timeout(60, 0);
    auto res = client.Post("/bridge/RunFlowKeyed", {{"X-Tulvar-Token", m[2].str()}}, "[\"tab:1\"," + flow + "]",
                           "application/json");
    if (res) answer = res->body;
  });
  std::vector<pid_t> python;
  // Polls every 10 ms, up to 2000 times (about 20 seconds), until the program has a child process.
  // Exactly one is expected.
  for (int i = 0; i < 2000 && python.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    python = childrenOf(child.pid);
  }
  ASSERT_EQ(python.size(), 1u) << readFile(home_.Root() / "err.txt");
  ASSERT_FALSE(fs::is_empty(tmp));  // the script is there while it runs

  // The program must exit within 5 seconds of SIGTERM even though the script would sleep for 600.
  const auto sent = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  caller.join();
  ::close(child.out);
  EXPECT_EQ(answer, R"({"ok":false,"error":"ejecución cancelada"})");
  // A missing /proc/<pid> entry means that process no longer exists.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(python[0]))) << "the Python child outlived the program";
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ServeProgram, ListensOnTheGivenPort) {
  // A port that was free a moment ago.
  const int port = testing::FreePort();
  ASSERT_GT(port, 0);
  Child child = spawnServe({"--port", std::to_string(port)}, home_.Root() / "err.txt");
  ASSERT_GT(child.pid, 0);
  const std::string line = readLine(child.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, kUrlLine)) << line << "\n" << readFile(home_.Root() / "err.txt");
  EXPECT_EQ(m[1].str(), std::to_string(port));
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
  ::close(child.out);
}

TEST_F(ServeProgram, UnreadableSettingsEndItWithStatusOneAndNoAddress) {
  // XDG_CONFIG_HOME now names a regular file, so the settings cannot be read there. The program
  // must exit with status 1, print no address and write something to standard error.
  std::ofstream(home_.Root() / "not-a-folder") << "x";
  ::setenv("XDG_CONFIG_HOME", (home_.Root() / "not-a-folder").c_str(), 1);
  Child child = spawnServe({}, home_.Root() / "err.txt");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(readRest(child.out), "");
  EXPECT_EQ(waitExit(child.pid), 1);
  ::close(child.out);
  EXPECT_FALSE(readFile(home_.Root() / "err.txt").empty());
}

TEST_F(ServeProgram, RefusesUnknownArguments) {
  // A missing value, a non-number, 70000 (above 65535), the "--port=-1" form and an unknown flag
  // each end with status 2, no standard output and the usage text. err.txt is truncated at each
  // start, so the search only sees this run's output.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "http"}, {"--port", "70000"}, {"--port=-1"}, {"--verbose"}}) {
    Child child = spawnServe(args, home_.Root() / "err.txt");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(readRest(child.out), "");
    EXPECT_EQ(waitExit(child.pid), 2) << args[0];
    ::close(child.out);
    EXPECT_NE(readFile(home_.Root() / "err.txt").find("usage: tulvar-serve"), std::string::npos);
  }
}

}  // namespace
}  // namespace tulvar::shell
