// The bridge dispatch table: every method reached by name with its arguments as a
// JSON array, results written as JSON, and calls refused when the arguments do not
// fit, always with a text that says why.
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "configuration/configuration.h"
#include "json/codec.h"
#include "shell/fixture.h"

namespace tulvar::shell {
namespace {

namespace fs = std::filesystem;
using testing::EndPointNode;
using testing::OneRequestFlow;

using testing::readFile;

// True exactly when s begins with prefix: rfind starting at position 0 can only find a match at 0,
// so an empty prefix always matches and a prefix longer than s never does.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Members are built in declaration order: the throwaway home first, then the upstream server, then
// app_, and last bridge_, which is bound to app_ and so must stay declared after it; destruction
// runs in reverse, so the bridge goes before the app it uses.
class BridgeTest : public ::testing::Test {
 protected:
  // Each test needs LoadConfig to return a false value, so every case starts from settings loaded
  // out of the fresh home rather than from a previous test's state.
  void SetUp() override { ASSERT_FALSE(configuration::LoadConfig()); }

  // The call's result text; fails the test when the call fails.
  std::string ok(const std::string& method, const std::string& args) {
    // The result comes through the same Call that a shell would make, by method name and a JSON
    // array of arguments in text form.
    Result<std::string> r = bridge_.Call(method, args);
    // The failure message carries the method, its arguments and the bridge's own error text, so a
    // broken case in a table can be found without a debugger.
    EXPECT_TRUE(r.ok()) << method << " " << args << ": " << (r.ok() ? "" : r.error().message());
    // On failure an empty string is returned instead of dereferencing the failed Result, so the
    // caller's comparison fails readably.
    return r.ok() ? *r : "";
  }
  // The call's error text; fails the test when the call succeeds.
  std::string failed(const std::string& method, const std::string& args) {
    Result<std::string> r = bridge_.Call(method, args);
    EXPECT_FALSE(r.ok()) << method << " " << args << " gave " << (r.ok() ? *r : "");
    // Mirrors ok: a call that unexpectedly succeeds yields an empty string, which no expected
    // error text in these tests equals.
    return r.ok() ? "" : r.error().message();
  }

  testing::ShellHome home_;
  testing::Upstream upstream_;
  app::App app_;
  // Bound by reference to app_, which is why the declaration order above matters.
  Bridge bridge_{app_};
};

TEST_F(BridgeTest, BindsTheMethodsByExactName) {
  const std::vector<std::string> expected = {
      "GetConfiguration",      "SaveConfiguration",     "RunEndpoint",
      "RunFlow",               "ExportBuilderSecure",   "ImportBuilderSecure",
      "SaveEndpointApiClient", "LoadEndpointApiClient", "SaveApiCollections",
      "RunFlowKeyed",          "RunProgress",           "CancelRun",
      "GetWorkspace",          "SaveWorkspace",
      "GetEnvironments",       "SaveEnvironments",      "SetActiveEnvironment",
      "ListVariables",         "UndefinedVariables",    "RunChecks",
  };
  // A vector comparison, so both the set of names and their order are fixed: twenty methods, in
  // exactly this sequence.
  EXPECT_EQ(Bridge::Methods(), expected);
  // Serve mode keeps workers for the short calls: the calls that watch and stop a run
  // must stay short, or a server full of runs could not be told to stop one.
  const std::set<std::string> long_ = {"RunEndpoint", "RunFlow", "RunFlowKeyed"};
  for (const std::string& name : expected) {
    EXPECT_TRUE(Bridge::Has(name)) << name;
    // Only the three run methods are long; the other seventeen, CancelRun and RunProgress among
    // them, must report short.
    EXPECT_EQ(Bridge::IsShort(name), long_.count(name) == 0) << name;
  }
  // Near misses: lifecycle names, a wrong first letter's case, a trailing space and the empty
  // name; each must be unknown, and the error appends the name as given, so for "" it ends in the
  // colon and space.
  for (const char* name : {"startup", "shutdown", "getConfiguration", "RunFlow ", ""}) {
    EXPECT_FALSE(Bridge::Has(name)) << name;
    EXPECT_EQ(failed(name, "[]"), std::string("método desconocido: ") + name);
  }
}

TEST_F(BridgeTest, ConfigurationIsReadAndReplacedWhole) {
  // The read gives the same text as encoding the active record directly, so the bridge adds no
  // wrapping of its own.
  EXPECT_EQ(ok("GetConfiguration", "[]"), json::Encode(*configuration::Active()).value());

  // Starts from a copy of the active record so only the three fields set below differ from what
  // was loaded.
  configuration::AppConfig changed = *configuration::Active();
  changed.Lenguaje = "pt";
  changed.TimeOutBuilder = 2500;
  changed.GlobalVar = std::map<std::string, configuration::GlobalVar>{{"clave", {"secreto", true}}};
  // The record travels as the single element of the argument array; success is answered with a
  // JSON string.
  EXPECT_EQ(ok("SaveConfiguration", "[" + json::Encode(changed).value() + "]"), "\"se ha guardado con exito\"");

  // The active record keeps the sensitive value; the file does not.
  EXPECT_EQ(ok("GetConfiguration", "[]"), json::Encode(changed).value());
  const std::string file = readFile(home_.SettingsFile());
  EXPECT_NE(file.find("\"pt\""), std::string::npos) << file;
  EXPECT_EQ(file.find("secreto"), std::string::npos) << file;
}

TEST_F(BridgeTest, EnvironmentsAreEditedSwitchedAndUsedByTheApiClient) {
  const std::string envs =
      R"({"Active":"dev","Environments":{)"
      R"("dev":{"Variables":{"PATH_":{"Value":"/hello","SensitiveData":false},"TOKEN":{"Value":"dev-secreto","SensitiveData":true}}},)"
      R"("prod":{"Variables":{"PATH_":{"Value":"/missing","SensitiveData":false}}}}})";
  // Dev is active and holds TOKEN marked sensitive; prod defines only PATH_, with a path the
  // upstream has no route for.
  EXPECT_EQ(ok("SaveEnvironments", "[" + envs + "]"), "\"se ha guardado con exito\"");
  // The configuration view reads back what it edits, the sensitive value included.
  EXPECT_EQ(ok("GetEnvironments", "[]"), envs);
  // Marking and completing names never needs a sensitive value.
  EXPECT_EQ(ok("ListVariables", "[]"),
            R"({"active":"dev","environments":["dev","prod"],"variables":[{"name":"PATH_","sensitive":false,"value":"/hello"},{"name":"TOKEN","sensitive":true}]})");

  // The URL holds {{PATH_}}, so the call only reaches /hello while dev is active.
  const std::string node = EndPointNode("n1", upstream_.Url("{{PATH_}}"));
  EXPECT_EQ(ok("RunEndpoint", "[" + node + "]"), R"({"data":"{\"saludo\":\"hola\"}","ok":true,"status":200})");
  EXPECT_EQ(ok("SetActiveEnvironment", R"(["prod"])"), "\"se ha guardado con exito\"");
  // After the switch PATH_ becomes /missing, so the same node no longer gets the greeting.
  EXPECT_NE(ok("RunEndpoint", "[" + node + "]"), R"({"data":"{\"saludo\":\"hola\"}","ok":true,"status":200})");
  // An unknown environment name is refused and the active one stays prod.
  EXPECT_EQ(failed("SetActiveEnvironment", R"(["staging"])"), "no existe el entorno \"staging\"");

  // Names nothing defines go out as written, and the answer says which they were.
  const std::string undefinedNode = EndPointNode("n2", upstream_.Url("/hello?a={{NOPE}}&b={{ TOKEN }}"));
  Result<json::Value> answer = json::Parse(ok("RunEndpoint", "[" + undefinedNode + "]"));
  ASSERT_TRUE(answer.ok());
  // The run still succeeds, and the undefined names are listed in the order they appear in the
  // URL.
  EXPECT_EQ((*answer)["undefinedVariables"], json::Value::array({"NOPE", "TOKEN"}));
  // The same check without running anything: each undefined name is reported with the id and name
  // of the node that uses it, and both are "n2" because EndPointNode reuses the id as the name.
  EXPECT_EQ(ok("UndefinedVariables", R"([{"nodes":[)" + undefinedNode + "]}]"),
            R"([{"name":"NOPE","nodeId":"n2","nodeName":"n2"},{"name":"TOKEN","nodeId":"n2","nodeName":"n2"}])");

  // environments.json sits beside the settings file; the switch to prod is persisted, while the
  // sensitive dev value never is.
  const std::string file = readFile(home_.SettingsFile().parent_path() / "environments.json");
  EXPECT_NE(file.find("\"Active\": \"prod\""), std::string::npos) << file;
  EXPECT_EQ(file.find("dev-secreto"), std::string::npos) << file;
  // An empty object is also accepted as a whole set of environments.
  EXPECT_EQ(ok("SaveEnvironments", R"([{}])"), "\"se ha guardado con exito\"");
}

TEST_F(BridgeTest, RunEndpointReportsEveryOutcomeInsideItsResult) {
  struct Case {
    std::string name;
    std::string node;
    std::string expected;  // the whole result, keys sorted
  };
  // A missing URL is not a failed call: the result itself carries ok false and a 400 status with
  // the reason.
  const std::vector<Case> cases = {
      {"answered", EndPointNode("n1", upstream_.Url("/hello")),
       R"({"data":"{\"saludo\":\"hola\"}","ok":true,"status":200})"},
      {"empty url", EndPointNode("n2", ""), R"({"data":"URL cannot be empty","ok":false,"status":400})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("RunEndpoint", "[" + c.node + "]"), c.expected) << c.name;
  }

  // A config the executor cannot read is still a result, not a failed call.
  Result<json::Value> bad = json::Parse(ok("RunEndpoint", R"([{"id":"n3","type":"EndPoint","config":{"url":5}}])"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ((*bad)["ok"], false);
  EXPECT_EQ((*bad)["status"], 400.0);
  EXPECT_FALSE((*bad)["data"].get<std::string>().empty());
}

TEST_F(BridgeTest, RunFlowGivesTheFinalTextOrTheLastExecutorsError) {
  // The flow's result is the final text, here the upstream body, encoded as a JSON string, hence
  // the escaped quotes.
  EXPECT_EQ(ok("RunFlow", "[" + OneRequestFlow(upstream_.Url("/hello")) + "]"), R"("{\"saludo\":\"hola\"}")");

  // Nothing listens on the port: the EndPoint fails, and the run fails with exactly the
  // text the executor gives for that node.
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/hello";
  const std::string error = failed("RunFlow", "[" + OneRequestFlow(closedUrl) + "]");
  // The same closed port through a single EndPoint call, whose data field holds the executor's
  // error text for comparison.
  Result<json::Value> single = json::Parse(ok("RunEndpoint", "[" + EndPointNode("call", closedUrl) + "]"));
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error, (*single)["data"].get<std::string>());
}

// The keyed run through the table: the key comes first, the document second; with
// nothing in progress the list is empty and a cancel reaches nothing.
TEST_F(BridgeTest, KeyedRunsProgressAndCancel) {
  // The key "tab-1:1" comes first and the flow document second; the answer has the same form as
  // RunFlow's.
  EXPECT_EQ(ok("RunFlowKeyed", "[\"tab-1:1\", " + OneRequestFlow(upstream_.Url("/hello")) + "]"),
            R"("{\"saludo\":\"hola\"}")");
  // Once the keyed run has returned, nothing remains in progress.
  EXPECT_EQ(ok("RunProgress", "[]"), "[]");
  // Cancelling a key that is no longer running answers false rather than failing.
  EXPECT_EQ(ok("CancelRun", R"(["tab-1:1"])"), "false");
  // Without the key the count check refuses the call and names the two arguments expected.
  EXPECT_EQ(failed("RunFlowKeyed", "[" + OneRequestFlow(upstream_.Url("/hello")) + "]"),
            "RunFlowKeyed espera 2 argumentos y recibió 1");
}

TEST_F(BridgeTest, PackagesTravelAsBase64AndComeBackAsTheDocument) {
  const std::string doc = OneRequestFlow("http://127.0.0.1:1/x");
  // The sealed package comes back as one JSON string, checked on the next lines.
  Result<json::Value> sealed = json::Parse(ok("ExportBuilderSecure", "[" + doc + "]"));
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(sealed->is_string());

  // The package text is quoted again as a JSON string so that it can be the single argument.
  Result<json::Value> opened = json::Parse(ok("ImportBuilderSecure", "[" + json::Quote(sealed->get<std::string>()) + "]"));
  ASSERT_TRUE(opened.ok());
  const json::Value original = json::Parse(doc).value();
  EXPECT_EQ((*opened)["name"], original["name"]);
  EXPECT_EQ((*opened)["language"], "en");  // filled in from the settings
  // OneRequestFlow builds three nodes and two edges, and the round trip must keep both counts.
  EXPECT_EQ((*opened)["edges"].size(), 2u);
  ASSERT_EQ((*opened)["nodes"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*opened)["nodes"][i]["id"], original["nodes"][i]["id"]);
    // The End node carries no config, so its expected value defaults to an empty json::Value.
    EXPECT_EQ((*opened)["nodes"][i]["config"], original["nodes"][i].value("config", json::Value()));
  }

  EXPECT_EQ(failed("ExportBuilderSecure", "[null]"), "builder vacío");
  // Only the prefix is fixed; the rest of the text depends on where decoding stopped.
  EXPECT_TRUE(startsWith(failed("ImportBuilderSecure", R"(["no es base64"])"), "base64: "));
}

TEST_F(BridgeTest, CollectionsAreSavedLoadedAndReplaced) {
  const std::string node =
      R"({"id":"req-1","type":"EndPoint","name":"Hola","description":"","config":{"method":"GET","url":")" +
      upstream_.Url("/hello") + R"(","meta":{"collectionId":"c1"}}})";
  // The answer names the collection taken from the node's meta, the file written in the data
  // folder and the request id.
  EXPECT_EQ(ok("SaveEndpointApiClient", "[" + node + "]"),
            R"({"collectionId":"c1","path":")" + (home_.DataFolder() / "collections.json").string() + R"(","requestId":"req-1"})");
  EXPECT_TRUE(fs::exists(home_.DataFolder() / "collections.json"));

  Result<json::Value> item = json::Parse(ok("LoadEndpointApiClient", R"(["c1","req-1"])"));
  ASSERT_TRUE(item.ok());
  EXPECT_EQ((*item)["url"], upstream_.Url("/hello"));
  EXPECT_EQ((*item)["name"], "Hola");
  EXPECT_EQ(ok("LoadEndpointApiClient", R"(["c1","otra"])"), "null");
  EXPECT_EQ(ok("LoadEndpointApiClient", R"(["c9","req-1"])"), "null");

  // The list replaces the whole file: c1 is gone afterwards and c2's single item is found.
  EXPECT_EQ(ok("SaveApiCollections", R"([[{"id":"c2","name":"Dos","description":"","items":[{"id":"r2"}]}]])"),
            R"({"path":")" + (home_.DataFolder() / "collections.json").string() + R"("})");
  EXPECT_EQ(ok("LoadEndpointApiClient", R"(["c1","req-1"])"), "null");
  // The stored item is returned as saved, with no fields added.
  EXPECT_EQ(ok("LoadEndpointApiClient", R"(["c2","r2"])"), R"({"id":"r2"})");
}

TEST_F(BridgeTest, TheWorkspaceIsKeptUnderTheHomesDataFolder) {
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // Before any save there is no workspace, and the answer is null.
  EXPECT_EQ(ok("GetWorkspace", "[]"), "null");
  const std::string workspace =
      R"({"tabs":[{"name":"A","description":"d","nodes":[{"id":"n1","type":"Start","x":1.5}],"edges":[]}],"current":0})";
  EXPECT_EQ(ok("SaveWorkspace", "[" + workspace + "]"), "null");
  EXPECT_TRUE(fs::exists(home_.Home() / ".local/share/tulvar/workspace.json"));
  // The read-back equals the saved text although its keys are not sorted, unlike the other results
  // here.
  EXPECT_EQ(ok("GetWorkspace", "[]"), workspace);
  EXPECT_EQ(failed("SaveWorkspace", "[null]"), "argumento 1 de SaveWorkspace: se esperaba un objeto");
  EXPECT_EQ(failed("SaveWorkspace", R"([{"tabs":"x"}])").rfind("argumento 1 de SaveWorkspace: ", 0), 0u);
  // Both refused saves left the earlier workspace untouched.
  EXPECT_EQ(ok("GetWorkspace", "[]"), workspace);
}

TEST_F(BridgeTest, ArgumentsOfTheWrongKindFailTheCallBeforeTheMethodRuns) {
  struct Case {
    std::string method;
    std::string args;
    std::string expected;  // the whole error text
  };
  // Each error names the argument's position and the method, then the decoder's own text, which
  // for a field names it in quotes.
  const std::vector<Case> cases = {
      {"SaveConfiguration", R"(["en"])", "argumento 1 de SaveConfiguration: json: cannot read string as object"},
      {"SaveConfiguration", R"([{"Lenguaje":"pt","TimeOutBuilder":1.5}])",
       "argumento 1 de SaveConfiguration: json: cannot read number for \"TimeOutBuilder\" as a 64-bit integer"},
      {"SaveConfiguration", R"([{"Lenguaje":"pt","ConfigPython":{"PathDefaultFilePython":[]}}])",
       "argumento 1 de SaveConfiguration: json: cannot read array for \"PathDefaultFilePython\" as object"},
      {"RunEndpoint", "[42]", "argumento 1 de RunEndpoint: json: cannot read number as object"},
      {"RunFlow", "[[]]", "argumento 1 de RunFlow: json: cannot read array as object"},
      {"RunFlow", R"([{"nodes":"x"}])", "argumento 1 de RunFlow: json: cannot read string for \"nodes\" as array"},
      {"RunFlow", R"([{"nodes":[{"id":"s","x":"izquierda"}]}])",
       "argumento 1 de RunFlow: json: cannot read string for \"x\" as number"},
      {"ExportBuilderSecure", "[true]", "argumento 1 de ExportBuilderSecure: json: cannot read boolean as object"},
      {"ImportBuilderSecure", R"([{"b":1}])", "argumento 1 de ImportBuilderSecure: json: cannot read object as string"},
      {"SaveEndpointApiClient", R"(["req"])", "argumento 1 de SaveEndpointApiClient: json: cannot read string as object"},
      {"LoadEndpointApiClient", R"(["c1",7])", "argumento 2 de LoadEndpointApiClient: json: cannot read number as string"},
      {"LoadEndpointApiClient", R"([["c1"],"r"])", "argumento 1 de LoadEndpointApiClient: json: cannot read array as string"},
      {"SaveApiCollections", R"([{"id":"c"}])", "argumento 1 de SaveApiCollections: json: cannot read object as array"},
      {"SaveApiCollections", R"([[{"id":5}]])",
       "argumento 1 de SaveApiCollections: json: cannot read number for \"id\" as string"},
  };
  const std::string settingsBefore = readFile(home_.SettingsFile());
  for (const Case& c : cases) {
    EXPECT_EQ(failed(c.method, c.args), c.expected) << c.method << " " << c.args;
  }
  // None of the refused calls reached its method.
  EXPECT_EQ(configuration::Active()->Lenguaje, "en");
  EXPECT_EQ(readFile(home_.SettingsFile()), settingsBefore);
  // No case created the data folder, so neither collection method wrote anything.
  EXPECT_FALSE(fs::exists(home_.Data()));
}

TEST_F(BridgeTest, TheNumberOfArgumentsMustMatch) {
  struct Case {
    std::string method;
    std::string args;
    std::string expected;
  };
  // The count is checked before any argument is decoded; the texts use "argumento" for one and
  // "argumentos" otherwise.
  const std::vector<Case> cases = {
      {"GetConfiguration", "[null]", "GetConfiguration espera 0 argumentos y recibió 1"},
      {"SaveConfiguration", "[]", "SaveConfiguration espera 1 argumento y recibió 0"},
      {"SaveConfiguration", "[{},{}]", "SaveConfiguration espera 1 argumento y recibió 2"},
      {"RunEndpoint", "[]", "RunEndpoint espera 1 argumento y recibió 0"},
      {"RunFlow", "[]", "RunFlow espera 1 argumento y recibió 0"},
      {"RunFlow", "[{},{}]", "RunFlow espera 1 argumento y recibió 2"},
      {"ExportBuilderSecure", "[]", "ExportBuilderSecure espera 1 argumento y recibió 0"},
      {"ImportBuilderSecure", R"(["a","b"])", "ImportBuilderSecure espera 1 argumento y recibió 2"},
      {"SaveEndpointApiClient", "[]", "SaveEndpointApiClient espera 1 argumento y recibió 0"},
      {"LoadEndpointApiClient", R"(["c1"])", "LoadEndpointApiClient espera 2 argumentos y recibió 1"},
      {"LoadEndpointApiClient", R"(["c1","r","x"])", "LoadEndpointApiClient espera 2 argumentos y recibió 3"},
      {"SaveApiCollections", "[[],[]]", "SaveApiCollections espera 1 argumento y recibió 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(failed(c.method, c.args), c.expected) << c.method << " " << c.args;
  EXPECT_FALSE(fs::exists(home_.Data()));
}

TEST_F(BridgeTest, ArgumentsMustBeOneJsonArray) {
  // An object, or a string that merely contains "[]", is valid JSON but still refused with this
  // fixed text.
  EXPECT_EQ(failed("RunFlow", "{}"), "argumentos de RunFlow: se esperaba una lista JSON");
  EXPECT_EQ(failed("RunFlow", "\"[]\""), "argumentos de RunFlow: se esperaba una lista JSON");
  // Empty, unclosed, trailing-comma and two-array texts fail to parse; only the prefix is checked
  // because the parser's message differs from case to case.
  for (const char* text : {"", "[", "[1,]", "[] []"}) {
    EXPECT_TRUE(startsWith(failed("RunFlow", text), "argumentos de RunFlow: ")) << text;
  }
}

TEST_F(BridgeTest, ANullRecordArgumentFailsTheCallAndChangesNothing) {
  // A null record used to decode as an empty one: SaveConfiguration(null) wiped every
  // setting. Every method whose argument is a record refuses it before running.
  const std::string settingsBefore = readFile(home_.SettingsFile());
  const std::string activeBefore = ok("GetConfiguration", "[]");
  // These four methods take a record as their first argument, and each names that argument in the
  // refusal.
  for (const char* method : {"SaveConfiguration", "RunFlow", "RunEndpoint", "SaveEndpointApiClient"}) {
    EXPECT_EQ(failed(method, "[null]"), std::string("argumento 1 de ") + method + ": se esperaba un objeto");
  }
  EXPECT_EQ(readFile(home_.SettingsFile()), settingsBefore);
  EXPECT_EQ(ok("GetConfiguration", "[]"), activeBefore);
  // Even the collection save left no file behind.
  EXPECT_FALSE(fs::exists(home_.DataFolder() / "collections.json"));

  // Where null means "nothing" it is still accepted: an absent document, empty texts.
  EXPECT_EQ(failed("ExportBuilderSecure", "[null]"), "builder vacío");
  // Two null texts are accepted and find nothing, so the answer is null.
  EXPECT_EQ(ok("LoadEndpointApiClient", "[null,null]"), "null");
}

TEST_F(BridgeTest, RunFlowCallsOverlap) {
  // Each run waits at the upstream until the other one is there too: they can only
  // both answer "juntos" when the two calls are in progress at the same time.
  const std::string args = "[" + OneRequestFlow(upstream_.Url("/gate")) + "]";
  // Each thread writes only its own slot, and both are joined before any slot is read.
  std::string results[2];
  // The Upstream is built with its default of two, so /gate answers "juntos" only once both
  // requests are inside together, and otherwise "solo" after twenty seconds.
  std::thread first([&] { results[0] = ok("RunFlow", args); });
  std::thread second([&] { results[1] = ok("RunFlow", args); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], "\"juntos\"");
  EXPECT_EQ(results[1], "\"juntos\"");
}

}  // namespace
}  // namespace tulvar::shell
