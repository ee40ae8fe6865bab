// The collections store: the file's exact form, merging one request into it by its
// meta, reading one back, replacing it whole, and saves that overlap.
#include "app/api_collections.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "json/json.h"
#include "models/api_collection.h"
#include "models/builder.h"
#include "support/test_env.h"
#include "utils/fs.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// Returns a null value when the text does not parse, after recording a non-fatal failure that
// shows the text, so a bad expectation reports itself and the test keeps running.
json::Value parse(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v) << v.error().message() << " in " << text;
  return v ? *v : json::Value();
}

// An EndPoint node as the page sends it; config is JSON text ("" for none).
models::Nodes endpoint(const std::string& id, const std::string& config, const std::string& name = "req") {
  // The description is always "about " plus the name, which is why expected items carry "about
  // ..." descriptions. An empty config leaves Config unset; that is the "no config at all" case.
  models::Nodes n;
  n.ID = id;
  n.Type = "EndPoint";
  n.Name = name;
  n.Description = "about " + name;
  if (!config.empty()) n.Config = parse(config);
  return n;
}

// The meta text is spliced in raw, so a test can pass any JSON as meta, including a string or a
// number, beside a fixed GET method and url.
std::string metaConfig(const std::string& meta) { return R"({"method":"GET","url":"http://h/","meta":)" + meta + "}"; }

// Each test works in an empty working folder of its own, with its own home.
class ApiCollectionsTest : public ::testing::Test {
 protected:
  // Clears the rename hook even when a test fails before its own reset, so a failing rename never
  // leaks into later tests.
  void TearDown() override { utils::SetRenameForTesting(nullptr); }

  // The file as a free-form value.
  json::Value file() const { return parse(readFile(kPath)); }

  // The ids of a collection's items, in order.
  std::vector<std::string> ids(const std::string& collectionId) const {
    std::vector<std::string> out;
    // Reads and parses the file again on each call and gathers items from every collection with
    // that id, in file order. Duplicate collection ids therefore have their items joined.
    for (const json::Value& c : file()) {
      if (c["id"] != collectionId) continue;
      for (const json::Value& item : c["items"]) out.push_back(item["id"].get<std::string>());
    }
    return out;
  }

  // Seeds the file with one collection holding items of these ids.
  void seed(const std::string& collectionId, const std::vector<std::string>& itemIds) {
    // Goes through SaveApiCollections, which replaces the file whole, so each seed drops whatever
    // the file held before. The emplace makes an empty list rather than null when no ids are
    // given.
    models::ApiCollection c;
    c.ID = collectionId;
    c.Name = "seeded";
    c.Items.emplace();
    for (const std::string& id : itemIds) c.Items->push_back(json::Value{{"id", id}, {"name", id}});
    ASSERT_TRUE(SaveApiCollections(std::vector<models::ApiCollection>{c}));
  }

  // Members initialise in declaration order, so temp_ must come first: root_, folder_ and kPath
  // are all read from it.
  testing::TempWorkHome temp_{"tulvar-store"};
  fs::path root_ = temp_.Root();
  // The program's data folder (XDG_DATA_HOME/tulvar) and the file in it.
  const std::string folder_ = temp_.DataFolder().string();
  const std::string kPath = folder_ + "/collections.json";
};

TEST_F(ApiCollectionsTest, FirstSaveCreatesTheFileInItsExactForm) {
  models::Nodes node = endpoint("n1", metaConfig(R"({"collectionId":"c1","requestId":"r1","order":0})"), "<Users & co>");
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the save so the log line can be checked below.
  Result<json::Value> saved = SaveEndpointApiClient(node);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error().message();
  // r1 is in no collection yet: the item keeps the node's id.
  EXPECT_EQ(*json::Write(*saved), R"({"collectionId":"c1","path":")" + kPath + R"(","requestId":"n1"})");

  // The meta block is not kept in the item. A new collection gets the name "API Collection" and an
  // empty description. Collection keys come as id, name, description, items, while item keys are
  // sorted. The text is indented by two spaces and has no trailing newline.
  EXPECT_EQ(readFile(kPath),
            "[\n"
            "  {\n"
            "    \"id\": \"c1\",\n"
            "    \"name\": \"API Collection\",\n"
            "    \"description\": \"\",\n"
            "    \"items\": [\n"
            "      {\n"
            "        \"description\": \"about \\u003cUsers \\u0026 co\\u003e\",\n"
            "        \"id\": \"n1\",\n"
            "        \"method\": \"GET\",\n"
            "        \"name\": \"\\u003cUsers \\u0026 co\\u003e\",\n"
            "        \"url\": \"http://h/\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]");
  // The file is private to the user, mode 0600, while the data folder and its parent are created
  // as 0755.
  EXPECT_EQ(modeOf(kPath), 0600u);
  EXPECT_EQ(modeOf(temp_.Data()), 0755u);
  EXPECT_EQ(modeOf(folder_), 0755u);
  EXPECT_NE(log.find("Saved endpoint into collections at " + kPath + " (collection=c1, request=n1)\n"),
            std::string::npos)
      << log;
  // The temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ApiCollectionsTest, SaveWithAStoredRequestIdReplacesThatItemWhole) {
  // With no requestId and no order, each save appends, giving items a, b and c in that order.
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(SaveEndpointApiClient(endpoint(id, metaConfig(R"({"collectionId":"c1"})"))));
  }
  // Another node id, another shape, an order that must not matter.
  models::Nodes edit = endpoint("x", R"({"method":"POST","meta":{"collectionId":"c1","requestId":"b","order":0}})", "edited");
  Result<json::Value> saved = SaveEndpointApiClient(edit);
  ASSERT_TRUE(saved) << saved.error().message();
  // The answer names the stored item b, not the node id x.
  EXPECT_EQ((*saved)["requestId"], "b");
  EXPECT_EQ(ids("c1"), (std::vector<std::string>{"a", "b", "c"}));
  // The old item's url is gone with it.
  EXPECT_EQ(file()[0]["items"][1], parse(R"({"id":"b","name":"edited","description":"about edited","method":"POST"})"));
}

TEST_F(ApiCollectionsTest, MetaThatNamesNoCollectionSavesIntoDefault) {
  // The last case gives a collectionId and a requestId of the wrong kind. Both are ignored, so the
  // node's own id is used.
  const std::vector<std::string> configs = {
      "",                                                  // no config at all
      R"({"url":"http://h/"})",                            // no meta
      R"("just text")",                                    // a config that is no object
      metaConfig(R"("c1")"),                               // a meta that is no object
      metaConfig(R"({"collectionId":""})"),                // empty
      metaConfig(R"({"collectionId":7,"requestId":9})"),   // other kinds
  };
  // Seeding "default" shows that these saves reuse the existing collection: items are appended
  // after "first", and the file still holds one collection.
  seed("default", {"first"});
  std::vector<std::string> expected = {"first"};
  // Each case gets its own node id, n0 to n5, so the returned requestId can be checked against it.
  for (size_t i = 0; i < configs.size(); ++i) {
    const std::string id = "n" + std::to_string(i);
    Result<json::Value> saved = SaveEndpointApiClient(endpoint(id, configs[i]));
    ASSERT_TRUE(saved) << configs[i] << ": " << saved.error().message();
    EXPECT_EQ((*saved)["collectionId"], "default") << configs[i];
    EXPECT_EQ((*saved)["requestId"], id) << configs[i];
    expected.push_back(id);
  }
  EXPECT_EQ(ids("default"), expected);
  EXPECT_EQ(file().size(), 1u);
}

// An order that is a number is cut toward zero and used as the insert index when it falls within
// 0..size. Anything else appends: a negative index, a too-large one, or a value that is not a
// number. For example, 1.9 becomes 1, which lands between a and b, and -0.5 becomes 0, the front.
// -1 and 1e30 append.
TEST_F(ApiCollectionsTest, OrderPlacesANewItem) {
  struct Case {
    std::string order;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"0", {"new", "a", "b", "c"}},
      {"1", {"a", "new", "b", "c"}},
      {"2", {"a", "b", "new", "c"}},
      {"3", {"a", "b", "c", "new"}},
      {"-1", {"a", "b", "c", "new"}},
      {"1.9", {"a", "new", "b", "c"}},   // cut toward zero
      {"-0.5", {"new", "a", "b", "c"}},  // cut toward zero, to 0
      {"1e30", {"a", "b", "c", "new"}},
      {"-1e30", {"a", "b", "c", "new"}},
      {R"("1")", {"a", "b", "c", "new"}},  // not a number
      {"null", {"a", "b", "c", "new"}},
  };
  for (const Case& c : cases) {
    // Reseeding on every pass is possible because seed replaces the file, so each case starts from
    // a, b, c.
    seed("c1", {"a", "b", "c"});
    ASSERT_TRUE(SaveEndpointApiClient(endpoint("new", metaConfig(R"({"collectionId":"c1","order":)" + c.order + "}"))));
    EXPECT_EQ(ids("c1"), c.want) << "order " << c.order;
  }
  // A request id that no item has does not stop the order from being used.
  seed("c1", {"a", "b", "c"});
  // zz matches no item, so this is an insert, and order 1 still places it second.
  ASSERT_TRUE(SaveEndpointApiClient(endpoint("new", metaConfig(R"({"collectionId":"c1","requestId":"zz","order":1})"))));
  EXPECT_EQ(ids("c1"), (std::vector<std::string>{"a", "new", "b", "c"}));
}

// A node with an empty id gets a fresh id in both cases: when there is no requestId, and when the
// requestId matches nothing.
TEST_F(ApiCollectionsTest, ItemWithoutAnIdGetsARandomOne) {
  std::set<std::string> seen;
  for (const char* meta : {R"({"collectionId":"c1"})", R"({"collectionId":"c1","requestId":"missing"})"}) {
    Result<json::Value> saved = SaveEndpointApiClient(endpoint("", metaConfig(meta)));
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string id = (*saved)["requestId"].get<std::string>();
    // The generated id is 32 lowercase hex characters.
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Two saves must produce two different ids, and the collection must hold exactly those two.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(ids("c1").size(), 2u);
  for (const std::string& id : ids("c1")) EXPECT_EQ(seen.count(id), 1u) << id;
}

// The cases fix the node-to-item mapping. body.mode, urlencoded, formData and binary become
// bodyMode, bodyUrlEncoded, bodyFormData and binaryRef. The body text is the last non-empty string
// among json, xml and text. Sparql text and timeout are not kept, checks are copied as they are,
// and every key of the wrong kind is dropped.
TEST_F(ApiCollectionsTest, ItemTakesTheRequestKeysOnlyWhenOfTheirKind) {
  struct Case {
    std::string what;
    std::string config;
    std::string item;  // without id, name and description
  };
  const std::vector<Case> cases = {
      {"every key",
       R"({"method":"PUT","url":"http://h/x","params":[{"key":"q","value":"1"}],"headers":[{"key":"A","value":"b"}],
           "auth":{"type":"bearer","token":"t"},"timeout":5,
           "body":{"mode":"urlencoded","urlencoded":[{"key":"k","value":"v"}],"formData":[{"key":"f"}],"binary":"ref:1"}})",
       R"({"method":"PUT","url":"http://h/x","params":[{"key":"q","value":"1"}],"headers":[{"key":"A","value":"b"}],
           "auth":{"type":"bearer","token":"t"},"bodyMode":"urlencoded","bodyUrlEncoded":[{"key":"k","value":"v"}],
           "bodyFormData":[{"key":"f"}],"binaryRef":"ref:1"})"},
      {"json body", R"({"body":{"mode":"json","json":"{\"a\":1}"}})", R"({"bodyMode":"json","bodyText":"{\"a\":1}"})"},
      {"sparql body keeps only its mode", R"({"body":{"mode":"sparql","sparql":"SELECT * WHERE {}"}})",
       R"({"bodyMode":"sparql"})"},
      {"last non-empty text wins", R"({"body":{"mode":"text","json":"{}","xml":"<a/>","text":""}})",
       R"({"bodyMode":"text","bodyText":"<a/>"})"},
      {"text after xml", R"({"body":{"json":"{}","xml":"<a/>","text":"plain"}})", R"({"bodyText":"plain"})"},
      {"wrong kinds are left out",
       R"({"method":1,"url":7,"params":{"q":1},"headers":"A: b","auth":"basic",
           "body":{"mode":2,"json":{"a":1},"xml":3,"text":["t"],"urlencoded":{},"formData":"f","binary":4}})",
       R"({})"},
      {"body that is no object", R"({"url":"http://h/","body":"raw"})", R"({"url":"http://h/"})"},
      {"checks as they are",
       R"({"checks":[{"enabled":true,"target":"status","name":"","op":"eq","value":"200"},{"enabled":false}]})",
       R"({"checks":[{"enabled":true,"target":"status","name":"","op":"eq","value":"200"},{"enabled":false}]})"},
      {"checks that are no list", R"({"checks":{"op":"eq"}})", R"({})"},
      {"empty texts are still texts", R"({"method":"","url":""})", R"({"method":"","url":""})"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Removing the data folder makes every case write a fresh file, so the node is always the
    // first item of its collection.
    fs::remove_all(temp_.Data(), ec);
    models::Nodes node = endpoint("n", c.config, "named");
    ASSERT_TRUE(SaveEndpointApiClient(node)) << c.what;
    json::Value want = parse(c.item);
    want["id"] = "n";
    want["name"] = "named";
    want["description"] = "about named";
    // The whole item is compared, so any extra key the save added would fail the case.
    EXPECT_EQ(file()[0]["items"][0], want) << c.what;
  }
}

TEST_F(ApiCollectionsTest, LoadFindsAnItemInAnyCollectionOfThatId) {
  // Without a file there is nothing, and nothing is created.
  Result<json::Value> none = LoadEndpointApiClient("c1", "a");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->is_null());
  EXPECT_FALSE(fs::exists(temp_.Data()));

  // The list holds c1 three times, an item whose id is a number, a null item, and a collection
  // whose items are null. Loading has to pass over all of these.
  Result<std::vector<models::ApiCollection>> collections = json::DecodeText<std::vector<models::ApiCollection>>(R"([
      {"id":"c1","items":[{"id":"a","n":1},{"id":5},null]},
      {"id":"c2","items":[{"id":"b","n":2}]},
      {"id":"c1","items":[{"id":"b","n":3,"nested":{"z":true}}]},
      {"id":"c1","items":null}])");
  ASSERT_TRUE(collections) << collections.error().message();
  ASSERT_TRUE(SaveApiCollections(*collections));

  struct Case {
    std::string collection, request, want;
  };
  const std::vector<Case> cases = {
      {"c1", "a", R"({"id":"a","n":1})"},
      {"c1", "b", R"({"id":"b","n":3,"nested":{"z":true}})"},  // only in the second c1
      {"c2", "b", R"({"id":"b","n":2})"},
      {"c2", "a", "null"},
      {"c1", "5", "null"},  // an id that is no text matches nothing
      {"c3", "a", "null"},
  };
  for (const Case& c : cases) {
    Result<json::Value> item = LoadEndpointApiClient(c.collection, c.request);
    ASSERT_TRUE(item) << item.error().message();
    // Both sides are written out normalised, so key order plays no part in the comparison.
    EXPECT_EQ(*json::Write(*item), *json::Normalize(c.want)) << c.collection << "/" << c.request;
  }
}

TEST_F(ApiCollectionsTest, AFileThatIsNoListOfCollectionsFailsAndIsLeftAsItWas) {
  // The cases are broken JSON, empty text, an object at the top, items as an object, an item that
  // is a number, and an id that is a number.
  const std::vector<std::string> contents = {
      "{not json",
      "",
      R"({"id":"c1"})",
      R"([{"id":"c1","items":{"a":1}}])",
      R"([{"id":"c1","items":[1]}])",
      R"([{"id":3}])",
  };
  // Each bad file makes save and load fail with the same message, and the save leaves the bytes
  // untouched.
  for (const std::string& content : contents) {
    writeFile(kPath, content);
    Result<json::Value> saved = SaveEndpointApiClient(endpoint("n", metaConfig(R"({"collectionId":"c1"})")));
    ASSERT_FALSE(saved) << content;
    Result<json::Value> loaded = LoadEndpointApiClient("c1", "n");
    ASSERT_FALSE(loaded) << content;
    EXPECT_EQ(saved.error().message(), loaded.error().message()) << content;
    EXPECT_EQ(readFile(kPath), content);
  }
  // The error is the reader's own, unchanged.
  writeFile(kPath, "{not json");
  // ParseRaw on the same text gives the reference message that the save must pass through.
  Result<json::Value> parsed = json::ParseRaw("{not json");
  ASSERT_FALSE(parsed);
  Result<json::Value> saved = SaveEndpointApiClient(endpoint("n", ""));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), parsed.error().message());
  writeFile(kPath, R"({"id":"c1"})");
  // A top-level object fails with the decoder's own kind error.
  EXPECT_EQ(SaveEndpointApiClient(endpoint("n", "")).error().message(), "json: cannot read object as array");
}

// The input spells ID and Name with capitals, and these still decode into id and name. color is
// dropped, and c3 has no items, which comes out as null.
TEST_F(ApiCollectionsTest, SaveApiCollectionsReplacesTheFileWhole) {
  seed("old", {"x"});
  Result<std::vector<models::ApiCollection>> given = json::DecodeText<std::vector<models::ApiCollection>>(R"([
      {"ID":"c1","Name":"One","color":"red","items":[{"z":1,"a":2.5,"id":"i1","m":{"y":null,"b":[1e21,1e-7]}}]},
      {"id":"c2","name":"Two","description":"d","items":[]},
      {"id":"c3"}])");
  ASSERT_TRUE(given) << given.error().message();
  ::testing::internal::CaptureStderr();
  // A whole save answers with only the path and logs "Saved collections to" that path.
  Result<json::Value> saved = SaveApiCollections(*given);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*json::Write(*saved), R"({"path":")" + kPath + R"("})");
  EXPECT_NE(log.find("Saved collections to " + kPath + "\n"), std::string::npos) << log;
  // Unknown collection keys are dropped, items keep all theirs in byte order, a
  // missing item list is null.
  EXPECT_EQ(readFile(kPath),
            "[\n"
            "  {\n"
            "    \"id\": \"c1\",\n"
            "    \"name\": \"One\",\n"
            "    \"description\": \"\",\n"
            "    \"items\": [\n"
            "      {\n"
            "        \"a\": 2.5,\n"
            "        \"id\": \"i1\",\n"
            "        \"m\": {\n"
            "          \"b\": [\n"
            "            1e+21,\n"
            "            1e-7\n"
            "          ],\n"
            "          \"y\": null\n"
            "        },\n"
            "        \"z\": 1\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"c2\",\n"
            "    \"name\": \"Two\",\n"
            "    \"description\": \"d\",\n"
            "    \"items\": []\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"c3\",\n"
            "    \"name\": \"\",\n"
            "    \"description\": \"\",\n"
            "    \"items\": null\n"
            "  }\n"
            "]");
  EXPECT_EQ(modeOf(kPath), 0600u);

  // A request saved into the collection whose items were null starts its list.
  ASSERT_TRUE(SaveEndpointApiClient(endpoint("n", metaConfig(R"({"collectionId":"c3"})"))));
  EXPECT_EQ(ids("c3"), std::vector<std::string>{"n"});

  // No list at all writes the text null, and an empty list writes [].
  ASSERT_TRUE(SaveApiCollections(std::nullopt));
  EXPECT_EQ(readFile(kPath), "null");
  ASSERT_TRUE(SaveApiCollections(std::vector<models::ApiCollection>{}));
  EXPECT_EQ(readFile(kPath), "[]");
}

TEST_F(ApiCollectionsTest, SaveApiCollectionsRefusesItemsThatAreNoObjects) {
  // Saving a string item fails with a decode error naming "items", and the error comes before any
  // write, so the seeded file is unchanged.
  seed("c1", {"a"});
  const std::string before = readFile(kPath);
  Result<std::vector<models::ApiCollection>> given =
      json::DecodeText<std::vector<models::ApiCollection>>(R"([{"id":"c1","items":[{"id":"a"},"b"]}])");
  ASSERT_TRUE(given);
  Result<json::Value> saved = SaveApiCollections(*given);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), R"(json: cannot read string for "items" as object)");
  EXPECT_EQ(readFile(kPath), before);
}

TEST_F(ApiCollectionsTest, FolderThatCannotBeCreatedFailsBothSaves) {
  // A regular file where the data folder should be makes folder creation fail. Both saves then
  // fail with the same message, which names that path, and the blocking file stays as it was.
  writeFile(temp_.Data(), "a file where the folder should be");
  Result<json::Value> one = SaveEndpointApiClient(endpoint("n", ""));
  ASSERT_FALSE(one);
  EXPECT_NE(one.error().message().find(temp_.Data().string()), std::string::npos) << one.error().message();
  Result<json::Value> all = SaveApiCollections(std::vector<models::ApiCollection>{});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), one.error().message());
  EXPECT_EQ(readFile(temp_.Data()), "a file where the folder should be");
}

TEST_F(ApiCollectionsTest, AFailedWriteLeavesTheOldFile) {
  seed("c1", {"a"});
  const std::string before = readFile(kPath);
  // Every rename fails with EIO, so a save gets as far as writing its temporary file but never
  // replaces the real one.
  utils::SetRenameForTesting([](const char*, const char*) {
    errno = EIO;
    return -1;
  });
  ::testing::internal::CaptureStderr();
  Result<json::Value> saved = SaveEndpointApiClient(endpoint("n", metaConfig(R"({"collectionId":"c1"})")));
  Result<json::Value> all = SaveApiCollections(std::vector<models::ApiCollection>{});
  const std::string log = ::testing::internal::GetCapturedStderr();
  utils::SetRenameForTesting(nullptr);
  ASSERT_FALSE(saved);
  ASSERT_FALSE(all);
  // The error mentions rename and nothing is logged as saved. The old file is intact, and the
  // temporary file is removed, so only one entry remains in the folder.
  EXPECT_NE(saved.error().message().find("rename"), std::string::npos) << saved.error().message();
  EXPECT_EQ(log.find("Saved"), std::string::npos) << log;
  EXPECT_EQ(readFile(kPath), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ApiCollectionsTest, OverlappingSavesKeepEveryRequest) {
  // Two threads each save 50 requests into one collection, with the latch releasing them together.
  // All 100 survive only if each read-merge-write runs without the other's interleaving.
  constexpr int kPerThread = 50;
  std::latch start(2);
  // Each thread has its own error list, so no locking is needed. front() in the messages below is
  // evaluated only when the expectation fails, that is, when the list is not empty.
  std::vector<std::string> errors[2];
  auto saver = [&](int t) {
    start.arrive_and_wait();
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      Result<json::Value> saved = SaveEndpointApiClient(endpoint(id, metaConfig(R"({"collectionId":"shared"})")));
      if (!saved) errors[t].push_back(saved.error().message());
    }
  };
  ::testing::internal::CaptureStderr();
  std::thread a(saver, 0);
  std::thread b(saver, 1);
  a.join();
  b.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(errors[0].empty()) << errors[0].front();
  EXPECT_TRUE(errors[1].empty()) << errors[1].front();

  std::vector<std::string> stored = ids("shared");
  EXPECT_EQ(stored.size(), 2u * kPerThread);
  std::set<std::string> unique(stored.begin(), stored.end());
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(unique.count(id), 1u) << id;
    }
  }
  // Each thread's own requests stay in the order it saved them.
  for (int t = 0; t < 2; ++t) {
    int next = 0;
    for (const std::string& id : stored) {
      // rfind at position 0 is a prefix test. It keeps only this thread's ids, which must run 0,
      // 1, 2 and so on in stored order, because each save appends.
      if (id.rfind("t" + std::to_string(t) + "-", 0) != 0) continue;
      EXPECT_EQ(id, "t" + std::to_string(t) + "-" + std::to_string(next++));
    }
  }
}

// The rename of a save that is killed before it happens never returns.
int neverRename(const char*, const char*) {
  // Sleeps forever on signals, so the child stays between writing its temporary file and renaming
  // it until the parent kills it.
  for (;;) ::pause();
}

TEST_F(ApiCollectionsTest, ASaveKilledHalfwayLeavesNothingReadableAndTheNextSaveCleansUp) {
  // A first save makes the data folder and file exist before any child starts.
  ASSERT_TRUE(SaveApiCollections(std::vector<models::ApiCollection>{}));
  const fs::path folder = fs::path(kPath).parent_path();
  auto temporaries = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Matches every temporary file of a save by its name prefix.
      if (entry.path().filename().string().rfind(".collections.json.tmp-", 0) == 0) out.push_back(entry.path());
    }
    return out;
  };
  // Writers killed between writing their temporary file and renaming it; each one's
  // own save already removes what the one before it left.
  for (int i = 0; i < 3; ++i) {
    // The child installs the never-returning rename and then saves. _exit skips destructors and
    // atexit handlers, so none of the test's teardown runs in the child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      utils::SetRenameForTesting(&neverRename);
      (void)SaveApiCollections(std::vector<models::ApiCollection>{});
      ::_exit(0);
    }
    // A writer's temporary file name starts with the prefix, its pid and a dash, which lets the
    // parent find this child's own file.
    const std::string mine = ".collections.json.tmp-" + std::to_string(child) + "-";
    auto written = [&] {
      for (const fs::path& p : temporaries()) {
        if (p.filename().string().rfind(mine, 0) == 0 && fs::file_size(p) > 0) return true;
      }
      return false;
    };
    // Polls for up to 5000 × 1 ms until the child's file has content, so the kill lands after the
    // write and before the rename.
    for (int tries = 0; tries < 5000 && !written(); ++tries) ::usleep(1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // After three killed writers only one file is left. Each child's save removed its dead
  // predecessor's file, and the last one stays, still at mode 0600.
  std::vector<fs::path> left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(modeOf(left[0]), 0600u);
  // A live writer's file, and names not of our pattern, are not ours to remove.
  const fs::path live = folder / (".collections.json.tmp-" + std::to_string(::getpid()) + "-abcdef");
  const fs::path foreign = folder / ".collections.json.tmp-keepme";
  writeFile(live, "live");
  writeFile(foreign, "other");

  // This save removes only the file of the dead writer and leaves the live and foreign files in
  // place.
  ASSERT_TRUE(SaveApiCollections(std::vector<models::ApiCollection>{}));
  std::set<fs::path> remaining;
  for (const fs::path& p : temporaries()) remaining.insert(p);
  EXPECT_EQ(remaining, (std::set<fs::path>{live, foreign}));
  EXPECT_EQ(modeOf(kPath), 0600u);
}

// ---- the file from where earlier versions kept it (build/api_client under the working folder) ----

const char* const kOldPath = "build/api_client/collections.json";
const char* const kOldContent = "[\n  {\n    \"id\": \"c1\",\n    \"name\": \"Mine \\u0026 yours\",\n    \"items\": []\n  }\n]";

// Returns everything the move printed, so callers can check the message or that it stayed silent.
std::string moveOld() {
  ::testing::internal::CaptureStderr();
  MoveOldApiCollections();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(ApiCollectionsTest, AnOldFileIsMovedOnceWithItsContentAndSaid) {
  // kOldPath is relative, so it resolves under the test's working folder, as the expected message
  // built from temp_.Work() shows.
  writeFile(kOldPath, kOldContent);
  // The old file is made 0600 before the move, and the moved file must end up 0600 too.
  fs::permissions(kOldPath, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // A sibling file in build shows that only the old file and its emptied folder are removed.
  writeFile("build/other", "the build tree's own file");

  const std::string said = moveOld();
  EXPECT_EQ(readFile(kPath), kOldContent);
  EXPECT_EQ(modeOf(kPath), 0600u);
  EXPECT_FALSE(fs::exists(kOldPath));
  EXPECT_FALSE(fs::exists("build/api_client")) << "the emptied old folder goes";
  EXPECT_EQ(readFile("build/other"), "the build tree's own file") << "nothing else of the old place is touched";
  EXPECT_NE(said.find("Moved the collections file " + (temp_.Work() / kOldPath).string() + " to " + kPath), std::string::npos)
      << said;
  // The moved file is the one the view now reads.
  Result<std::vector<models::ApiCollection>> read = json::DecodeText<std::vector<models::ApiCollection>>(readFile(kPath));
  ASSERT_TRUE(read);
  ASSERT_TRUE(SaveEndpointApiClient(endpoint("n1", metaConfig(R"({"collectionId":"c1"})"))));
  EXPECT_EQ(ids("c1"), std::vector<std::string>{"n1"});
  // The name comes back unescaped, and the save merged into the moved collection.
  EXPECT_EQ(file()[0]["name"], "Mine & yours");

  // A second start finds nothing to do and says nothing.
  const std::string after = readFile(kPath);
  // With no old file left, the second call prints nothing and changes nothing.
  EXPECT_EQ(moveOld(), "");
  EXPECT_EQ(readFile(kPath), after);
}

TEST_F(ApiCollectionsTest, AnOldFileNeverReplacesTheCurrentOne) {
  // A current file already exists, so the old one must be left in place and a reason printed.
  seed("c9", {"kept"});
  const std::string current = readFile(kPath);
  writeFile(kOldPath, kOldContent);

  const std::string said = moveOld();
  EXPECT_EQ(readFile(kPath), current);
  EXPECT_EQ(readFile(kOldPath), kOldContent) << "the old file stays for the user to look at";
  EXPECT_NE(said.find("left where it is: " + kPath + " exists already"), std::string::npos) << said;

  // Nothing at the old place, or something that is not a file there: nothing happens.
  fs::remove(kOldPath);
  // Nothing at the old path, or a folder there, gives silence and leaves the current file as it
  // was.
  EXPECT_EQ(moveOld(), "");
  fs::create_directories(kOldPath);
  EXPECT_EQ(moveOld(), "");
  EXPECT_EQ(readFile(kPath), current);
}

TEST_F(ApiCollectionsTest, ProgramsStartingTogetherMoveTheFileExactlyOnce) {
  // Six processes race over five rounds, with the data folder removed before each round.
  constexpr int kPrograms = 6;
  for (int round = 0; round < 5; ++round) {
    std::error_code ec;
    fs::remove_all(temp_.Data(), ec);
    // The content differs per round, so a file left from an earlier round cannot pass the check.
    writeFile(kOldPath, kOldContent + std::to_string(round));
    // Every child waits on the pipe until the parent closes it, then all move at once.
    int gate[2];
    // The children block reading the pipe until every write end is closed. Each child closes its
    // own copy, and the parent closes its ends only after all forks, so every read sees end of
    // file at about the same moment.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char c;
        // Nothing is ever written to the pipe, so read returns 0 at end of file and the loop ends.
        while (::read(gate[0], &c, 1) > 0) {
        }
        MoveOldApiCollections();
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // Every child must exit normally with status 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readFile(kPath), kOldContent + std::to_string(round));
    EXPECT_FALSE(fs::exists(kOldPath));
    // Exactly one move wins: the content is this round's, the old path is gone, and no temporary
    // copy sits beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << "no copy left beside it";
  }
}

TEST_F(ApiCollectionsTest, AnOldFileMovesAcrossFileSystems) {
  // /dev/shm is a file system of its own on most machines; the move then copies.
  struct stat work {}, shm {};
  // The test runs only when /dev/shm is on a different device from the working folder, since only
  // then must the move copy instead of rename.
  if (::stat(".", &work) != 0 || ::stat("/dev/shm", &shm) != 0 || work.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // Skips as well when the folder could not be made there.
  testing::TempDir other("/dev/shm/tulvar-move");
  if (!fs::exists(other.path())) GTEST_SKIP() << "/dev/shm is not writable";
  // Points XDG_DATA_HOME at the other file system, so the data folder becomes other/tulvar.
  testing::ScopedEnv data("XDG_DATA_HOME", other.path().string());
  writeFile(kOldPath, kOldContent);
  fs::permissions(kOldPath, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  const std::string said = moveOld();
  const fs::path moved = other.path() / "tulvar" / "collections.json";
  EXPECT_EQ(readFile(moved), kOldContent);
  EXPECT_EQ(modeOf(moved), 0600u);
  EXPECT_FALSE(fs::exists(kOldPath));
  // The copy leaves no temporary file beside the moved one.
  EXPECT_EQ(std::distance(fs::directory_iterator(moved.parent_path()), fs::directory_iterator()), 1);
  EXPECT_NE(said.find("Moved the collections file"), std::string::npos) << said;
}

}  // namespace
}  // namespace tulvar::app
