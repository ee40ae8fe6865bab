// tulvar-run on a .tulvar package: the program opens it with the installation's key
// and runs the flow inside, as it runs a flow document given as JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/builder_package.h"
#include "controller/node.h"
#include "json/codec.h"
#include "json/json.h"
#include "models/builder.h"
#include "support/test_env.h"
#include "utils/crypto.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Start -> End: the run's result is the Start payload.
models::Builder startToEnd(const std::string& payload) {
  models::Builder doc;
  doc.ID = "flow";
  doc.Nodes.emplace();
  models::Nodes start;
  start.ID = "s";
  start.Type = "Start";
  start.Config = json::Value{{"payload", payload}};
  models::Nodes end;
  end.ID = "e";
  end.Type = "End";
  doc.Nodes->push_back(start);
  doc.Nodes->push_back(end);
  models::Edges edge;
  edge.ID = "s-e";
  edge.From = "s";
  edge.To = "e";
  doc.Edges = std::vector<models::Edges>{edge};
  return doc;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RunPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = fs::path(TULVAR_BINARY_DIR) / "tulvar-run";
    if (!fs::exists(binary_)) GTEST_SKIP() << binary_ << " is not built (build the tulvar-run target)";
    // The child inherits HOME and XDG_CONFIG_HOME, so it finds the key this process seals with.
    useInstallation("one");
  }

  void useInstallation(const std::string& name) { ::setenv("XDG_CONFIG_HOME", (root_ / name).c_str(), 1); }

  // Writes the package's raw bytes, as the page saves them.
  fs::path writePackage(const std::string& name, const models::Builder& doc) {
    Result<std::string> package = ExportBuilderSecure(doc);
    EXPECT_TRUE(package) << package.error().message();
    Result<std::string> raw = utils::Base64Decode(package ? *package : std::string());
    EXPECT_TRUE(raw);
    writeFile(root_ / name, raw ? *raw : std::string());
    return root_ / name;
  }

  Outcome run(const fs::path& file) const {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const std::string command = "'" + binary_.string() + "' '" + file.string() + "' >'" + out.string() + "' 2>'" +
                                err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readFile(out);
    o.err = readFile(err);
    return o;
  }

  testing::TempHome temp_{"tulvar-runpkg"};
  fs::path root_ = temp_.Root();
  fs::path binary_;
};

TEST_F(RunPackageTest, RunsTheFlowInsideAPackage) {
  const models::Builder doc = startToEnd(R"({"hola":"mundo","n":[1,2.5]})");
  models::Builder local = doc;
  local.NormalizeNodes();
  Result<std::string> expected = controller::RunFlow(local);
  ASSERT_TRUE(expected) << expected.error().message();

  for (const char* name : {"flow.tulvar", "FLOW.Tulvar"}) {
    Outcome o = run(writePackage(name, doc));
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
    EXPECT_EQ(o.out, *expected + "\n") << name;
  }
  // A flow document as JSON still runs as before.
  writeFile(root_ / "flow.json", json::Encode(doc).value());
  Outcome plain = run(root_ / "flow.json");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, *expected + "\n");
}

TEST_F(RunPackageTest, APackageThatDoesNotOpenIsNoFlow) {
  const fs::path sealedElsewhere = writePackage("other.tulvar", startToEnd("{}"));
  useInstallation("two");  // another key
  Outcome o = run(sealedElsewhere);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("descifrar .tulvar: "), std::string::npos) << o.err;

  writeFile(root_ / "short.tulvar", "too short");
  Outcome cut = run(root_ / "short.tulvar");
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("paquete .tulvar incompleto"), std::string::npos) << cut.err;
}

}  // namespace
}  // namespace tulvar::app
