// The console's API over the built module: each call with good and bad
// input, the token, the origin check and read-only.

#include "host/console/console_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "host/loader/module_loader.h"

namespace modbus_server::console {
namespace {

using nlohmann::json;

// Two small files with distinct bodies and types, so that a test can tell from the response which
// one was served.
constexpr EmbeddedFile kFiles[] = {
    {"/index.html", "text/html", "<p>console</p>"},
    {"/app.js", "text/javascript", "1;"},
};

constexpr char kOrigin[] = "http://127.0.0.1:8080";

// The module is one per process: every test shares it, each on units of
// its own.
class Module {
 public:
  // The local static is built by the first test that asks for it and lives until the process
  // exits, so what one test writes stays in the module for those after it.
  static Module& Get() {
    static Module module;
    return module;
  }
  tcp::ModuleGateway& gateway() { return *gateway_; }
  tcp::WrittenParts& written() { return written_; }

 private:
  Module() {
    std::string error;
    module_ = LoadedModule::Load(MODBUS_SERVER_MODULE_PATH, &error);
    if (module_ == nullptr) {
      ADD_FAILURE() << error;
      // Every test that writes or reads tables needs the module, so a failed load ends the run
      // here instead of letting later calls go through a null pointer.
      std::abort();
    }
    // The clock always returns 1, so no time passes for the gateway between calls and the results
    // do not depend on how fast the tests run.
    gateway_ = std::make_unique<tcp::ModuleGateway>(
        module_->exports(), [] { return 1u; }, &written_);
    gateway_->Start(60000);
  }
  // Members are destroyed in reverse order, so the gateway, which was given the module's exports
  // and a pointer to written_, goes before both.
  std::unique_ptr<LoadedModule> module_;
  tcp::WrittenParts written_;
  std::unique_ptr<tcp::ModuleGateway> gateway_;
};

// Each test gets a fresh API and traffic record over the one shared module. Counts of connections
// and requests therefore start at zero, while tables written by earlier tests are still there.
class ConsoleApiTest : public testing::Test {
 protected:
  // The defaults give an API without a token that accepts writes; tests of the token and of
  // read-only build a second one with their own values.
  std::unique_ptr<ConsoleApi> MakeApi(const std::string& token = "",
                                      bool readOnly = false) {
    ApiSetup setup{readOnly,  "1.2.3", {"127.0.0.1:1502"}, listeners_, token,
                   {kOrigin}, kFiles};
    return std::make_unique<ConsoleApi>(Module::Get().gateway(),
                                        Module::Get().written(), traffic_,
                                        setup);
  }

  static ApiRequest Get(const std::string& target) {
    return {"GET", target, {}, ""};
  }
  // Sends the allowed origin as a browser on the console's page would. Get sends none, since the
  // origin check concerns only calls that change something.
  static ApiRequest Post(const std::string& target, const std::string& body) {
    return {"POST", target, {{"origin", kOrigin}}, body};
  }
  // Names are compared exactly, case included, and the first match wins. A missing header gives an
  // empty string, so comparing it with an expected value fails as it should.
  static std::string HeaderOf(const ApiResponse& response,
                              const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return "";
  }

  tcp::TrafficRecord traffic_;
  std::vector<tcp::ListenerInfo> listeners_;
  // Declared last because its initialiser calls MakeApi, which uses traffic_ and listeners_; both
  // must be constructed by then.
  std::unique_ptr<ConsoleApi> api_ = MakeApi();
};

TEST_F(ConsoleApiTest, StatusTellsTheSetup) {
  const ApiResponse response = api_->Handle(Get("/api/status"));
  EXPECT_EQ(response.status, 200);
  // Both sides are parsed before they are compared, so key order and spacing in the body do not
  // matter.
  EXPECT_EQ(json::parse(response.body),
            json::parse(R"({"readOnly":false,"device":"MODBUS SERVER",
                            "version":"1.2.3","modbus":["127.0.0.1:1502"]})"));
  EXPECT_EQ(HeaderOf(response, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(response, "Cache-Control"), "no-store");
  EXPECT_EQ(HeaderOf(response, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"), "default-src 'self'");
}

// Modbus reaches the first 65536 addresses; the console every one that the
// module stores, across blocks and in the last block, a word short.
TEST_F(ConsoleApiTest, AddressesBeyondModbusReadBack) {
  // Each case writes two words. From 65535 the second lands at 65536, beyond what Modbus can
  // address; from 4294965247 it lands at 2^32 - 2048; from 4294967293 it lands at 4294967294, the
  // last address that is accepted.
  for (const uint64_t address : {65535ull, 65536ull, 1000000ull,
                                 4294965247ull, 4294967293ull}) {
    SCOPED_TRACE(address);
    // A brace list made up of pairs that start with a string becomes a JSON object, while {41, 42}
    // starts with a number and stays an array.
    const json written = {{"unit", 11}, {"table", "holding-registers"},
                          {"address", address}, {"words", {41, 42}}};
    ASSERT_EQ(api_->Handle(Post("/api/memory", written.dump())).status, 200);
    const ApiResponse response = api_->Handle(
        Get("/api/memory?unit=11&table=holding-registers&address=" +
            std::to_string(address) + "&count=2"));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(json::parse(response.body)["words"], json::parse("[41,42]"));
  }
}

TEST_F(ConsoleApiTest, WrittenWordsReadBackWithZerosBetween) {
  ApiResponse response = api_->Handle(Post(
      "/api/memory",
      R"({"unit":10,"table":"holding-registers","address":5,"words":[7,65535]})"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(json::parse(response.body), json::parse(R"({"written":2})"));
  // The write covered addresses 5 and 6 and this read covers 4 to 7, so a zero is expected on
  // either side of the two words.
  response = api_->Handle(
      Get("/api/memory?unit=10&table=holding-registers&address=4&count=4"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(json::parse(response.body),
            json::parse(R"({"unit":10,"table":"holding-registers",
                            "address":4,"written":true,
                            "words":[0,7,65535,0]})"));
  response = api_->Handle(Get("/api/tables"));
  const json tables = json::parse(response.body)["tables"];
  // The entry is searched for, not compared with the whole list, because other tests leave tables
  // in the shared module. A part is a start and a length: [5,2] stands for addresses 5 and 6.
  EXPECT_NE(std::find(tables.begin(), tables.end(),
                      json::parse(R"({"unit":10,"table":"holding-registers",
                                      "parts":[[5,2]]})")),
            tables.end())
      << response.body;
}

TEST_F(ConsoleApiTest, EveryTableTakesWritesAndBitTablesTakeBits) {
  for (const char* table : {"coils", "discrete-inputs", "input-registers",
                            "holding-registers"}) {
    SCOPED_TRACE(table);
    // The words 1 and 0 are valid in bit and register tables alike, so one body serves all four.
    // AddressesBeyondModbusReadBack also writes holding register 65535 of unit 11, which does not
    // disturb either test because each reads right after its own write.
    const std::string body = std::string(R"({"unit":11,"table":")") + table +
                             R"(","address":65534,"words":[1,0]})";
    ASSERT_EQ(api_->Handle(Post("/api/memory", body)).status, 200);
    const ApiResponse read = api_->Handle(Get(
        std::string("/api/memory?unit=11&address=65534&count=2&table=") +
        table));
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(json::parse(read.body)["words"], json::parse("[1,0]"));
  }
  // A coil holds one bit, so 2 is refused here although a register would take any value up to
  // 65535.
  EXPECT_EQ(api_->Handle(Post("/api/memory", R"({"unit":11,"table":"coils",
                                 "address":0,"words":[2]})"))
                .status,
            400);
}

TEST_F(ConsoleApiTest, EraseRemovesTheTable) {
  ASSERT_EQ(api_->Handle(Post("/api/memory", R"({"unit":12,"table":"coils",
                                 "address":0,"words":[1]})"))
                .status,
            200);
  // An erase names its table in the query and has no body.
  const ApiRequest erase{"DELETE", "/api/memory?unit=12&table=coils", {}, ""};
  EXPECT_EQ(api_->Handle(erase).status, 200);
  const ApiResponse read =
      api_->Handle(Get("/api/memory?unit=12&table=coils&address=0&count=1"));
  // Reading an erased table is no error. The words come back as zeros, and only the written flag
  // tells this from a table that really holds zeros.
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(json::parse(read.body)["written"], false);
  EXPECT_EQ(json::parse(read.body)["words"], json::parse("[0]"));
}

TEST_F(ConsoleApiTest, BadInputIsRefusedNamingTheField) {
  json many = json::array();
  // 2049 is one more than a single call may carry. The words are valid zeros, so their number is
  // the only reason for a refusal.
  for (int i = 0; i < 2049; ++i) many.push_back(0);
  // Most cases expect the same status 400, so each also names the field that the error must start
  // with; otherwise a request refused for the wrong reason would pass unnoticed.
  const struct {
    const char* name;
    ApiRequest request;
    int status;
    const char* field;  // the start of the error
  } cases[] = {
      {"no unit", Get("/api/memory?table=coils&address=0&count=1"), 400, "unit"},
      {"unit 256", Get("/api/memory?unit=256&table=coils&address=0&count=1"),
       400, "unit"},
      {"unit -1", Get("/api/memory?unit=-1&table=coils&address=0&count=1"),
       400, "unit"},
      {"unknown table", Get("/api/memory?unit=1&table=x&address=0&count=1"),
       400, "table"},
      {"count 0", Get("/api/memory?unit=1&table=coils&address=0&count=0"), 400,
       "count"},
      {"count 2049", Get("/api/memory?unit=1&table=coils&address=0&count=2049"),
       400, "count"},
      {"address 2^32",
       Get("/api/memory?unit=1&table=coils&address=4294967296&count=1"), 400,
       "address"},
      {"the word at 4294967295",
       Get("/api/memory?unit=1&table=coils&address=4294967294&count=2"), 400,
       "address"},
      {"malformed query", Get("/api/memory?unit=%zz"), 400, "query"},
      {"twice the same field", Get("/api/memory?unit=1&unit=2"), 400, "query"},
      {"body no JSON", Post("/api/memory", "{"), 400, "body"},
      {"body an array", Post("/api/memory", "[]"), 400, "body"},
      {"unit a string",
       Post("/api/memory", R"({"unit":"1","table":"coils","address":0,"words":[1]})"),
       400, "unit"},
      {"no words",
       Post("/api/memory", R"({"unit":1,"table":"coils","address":0,"words":[]})"),
       400, "words"},
      {"2049 words",
       Post("/api/memory",
            json{{"unit", 1}, {"table", "holding-registers"}, {"address", 0},
                 {"words", many}}
                .dump()),
       400, "words"},
      {"word 65536",
       Post("/api/memory",
            R"({"unit":1,"table":"holding-registers","address":0,"words":[65536]})"),
       400, "words"},
      {"negative word",
       Post("/api/memory",
            R"({"unit":1,"table":"holding-registers","address":0,"words":[-1]})"),
       400, "words"},
      {"words past the end",
       Post("/api/memory",
            R"({"unit":1,"table":"holding-registers","address":4294967295,"words":[1,2]})"),
       400, "address"},
      {"erase without table", {"DELETE", "/api/memory?unit=1", {}, ""}, 400,
       "table"},
      {"bad after", Get("/api/requests?after=x"), 400, "after"},
      {"unknown call", Get("/api/nothing"), 404, "no such"},
      {"wrong method", {"PUT", "/api/memory", {}, ""}, 405, "method"},
      {"body over 1 MB",
       Post("/api/memory", std::string(kMostBodyBytes + 1, ' ')), 413, "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiResponse response = api_->Handle(c.request);
    EXPECT_EQ(response.status, c.status);
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object, so the next line reports the body instead of the test ending in a throw.
    const json body = json::parse(response.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << response.body;
    EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.field))
        << response.body;
  }
  // Nothing of the refused writes reached the module.
  EXPECT_EQ(json::parse(api_->Handle(Get("/api/memory?unit=1&table=holding-"
                                         "registers&address=0&count=1"))
                            .body)["written"],
            false);
}

TEST_F(ConsoleApiTest, ReadOnlyRefusesWritesAndErases) {
  // A second API over the same module; the fixture's own api_ can still write.
  const auto api = MakeApi("", true);
  const ApiRequest erase{"DELETE", "/api/memory?unit=13&table=coils", {}, ""};
  // Apart from the mode both requests are acceptable, one with the allowed origin and one with
  // none, so the 403 can come only from read-only.
  for (const ApiRequest& request :
       {Post("/api/memory", R"({"unit":13,"table":"coils","address":0,"words":[1]})"),
        erase}) {
    const ApiResponse response = api->Handle(request);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(json::parse(response.body), json::parse(R"({"error":"read-only"})"));
  }
  // Reads still work in this mode, and the status tells the page about it.
  EXPECT_TRUE(json::parse(api->Handle(Get("/api/status")).body)["readOnly"]);
}

TEST_F(ConsoleApiTest, AForeignOriginMayNotChangeAnything) {
  // An origin counts as foreign even if only its port differs, as with 8081 against 8080. An empty
  // origin is refused while a missing one is accepted, and a GET passes with any. The accepted
  // erases need no table: erasing one that was never written also returns 200.
  const struct {
    const char* name;
    ApiRequest request;
    int status;
  } cases[] = {
      {"foreign POST",
       {"POST", "/api/memory", {{"origin", "http://evil.example"}},
        R"({"unit":14,"table":"coils","address":0,"words":[1]})"},
       403},
      {"foreign DELETE",
       {"DELETE", "/api/memory?unit=14&table=coils",
        {{"origin", "http://127.0.0.1:8081"}}, ""},
       403},
      {"empty origin",
       {"DELETE", "/api/memory?unit=14&table=coils", {{"origin", ""}}, ""},
       403},
      {"foreign GET is a read", {"GET", "/api/status", {{"origin", "http://x"}}, ""},
       200},
      {"own origin",
       {"DELETE", "/api/memory?unit=14&table=coils", {{"origin", kOrigin}}, ""},
       200},
      {"no origin", {"DELETE", "/api/memory?unit=14&table=coils", {}, ""}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_->Handle(c.request).status, c.status);
  }
}

// A page on another name that resolves to the console's address (DNS
// rebinding) reads nothing: its requests name that other host.
TEST_F(ConsoleApiTest, RequestsForAnotherHostAreRefused) {
  const struct {
    const char* name;
    ApiRequest request;
    int status;
  } cases[] = {
      {"foreign host", {"GET", "/api/status", {{"host", "evil.example:8080"}}, ""},
       421},
      {"foreign host, the page",
       {"GET", "/", {{"host", "evil.example:8080"}}, ""}, 421},
      {"own address, other port",
       {"GET", "/api/status", {{"host", "127.0.0.1:8081"}}, ""}, 421},
      {"own host", {"GET", "/api/status", {{"host", "127.0.0.1:8080"}}, ""}, 200},
      {"no host", {"GET", "/api/status", {}, ""}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_->Handle(c.request).status, c.status);
  }
}

TEST_F(ConsoleApiTest, WithATokenEveryCallNeedsIt) {
  const auto api = MakeApi("s3cret");
  // Login has to work without the token, as it is the call that trades the token for a cookie.
  const ApiResponse login = api->Handle(
      Post("/api/login", R"({"token":"s3cret"})"));
  ASSERT_EQ(login.status, 200);
  const std::string setCookie = HeaderOf(login, "Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(setCookie.find("Path=/"), std::string::npos);
  // Cutting at the first semicolon drops the attributes and leaves name=value, which is the part a
  // browser sends back.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  // The bearer values one character short and one too long show that the whole token is compared,
  // not a prefix. The cookie is found behind another one, and the raw token as cookie value is
  // refused, so only what login handed out works there.
  const struct {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"none", {}, 401},
      {"bearer", {{"authorization", "Bearer s3cret"}}, 200},
      {"wrong bearer", {{"authorization", "Bearer s3cre"}}, 401},
      {"longer bearer", {{"authorization", "Bearer s3cret!"}}, 401},
      {"basic", {{"authorization", "Basic s3cret"}}, 401},
      {"cookie", {{"cookie", "a=b; " + cookie}}, 200},
      {"wrong cookie", {{"cookie", std::string(kTokenCookie) + "=s3cret"}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The metrics and the event stream are tried as well, since both lie outside the plain JSON
    // calls and must not be reachable without the token.
    for (const char* target : {"/api/status", "/api/tables", "/metrics",
                               "/api/events"}) {
      EXPECT_EQ(api->Handle({"GET", target, c.headers, ""}).status, c.status)
          << target;
    }
  }
  // A wrong token is a failed login, 401; a token that is not a string is a malformed request,
  // 400.
  EXPECT_EQ(api->Handle(Post("/api/login", R"({"token":"wrong"})")).status, 401);
  EXPECT_EQ(api->Handle(Post("/api/login", R"({"token":1})")).status, 400);
  // The page loads without the token, so that it can ask for it.
  EXPECT_EQ(api->Handle(Get("/")).status, 200);
}

TEST_F(ConsoleApiTest, StaticFilesComeFromTheTable) {
  // The root path is answered with /index.html.
  ApiResponse response = api_->Handle(Get("/"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<p>console</p>");
  EXPECT_EQ(HeaderOf(response, "Content-Type"), "text/html");
  EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"), "default-src 'self'");
  // The query is not part of the file's name, so /app.js?v=1 still finds /app.js.
  response = api_->Handle(Get("/app.js?v=1"));
  EXPECT_EQ(response.body, "1;");
  // A path that is not in kFiles gives 404, whatever may exist under that name on disk.
  EXPECT_EQ(api_->Handle(Get("/../etc/passwd")).status, 404);
  EXPECT_EQ(api_->Handle({"POST", "/", {}, ""}).status, 405);
}

TEST_F(ConsoleApiTest, TrafficCallsShowTheRecord) {
  // The record is filled by direct calls in place of a real connection, so the test controls each
  // value that the API has to show.
  traffic_.OnOpen(1, "10.0.0.1:5000");
  traffic_.OnRole(1, "operator");
  // As the checks below show, the third value is the function code and the last two are the
  // exception code and the microseconds. Exception 0 means that the request succeeded.
  traffic_.OnRequest({"10.0.0.1:5000", 1, 3, 100, 2, 0, 50});
  traffic_.OnRequest({"10.0.0.1:5000", 1, 3, 100, 2, 11, 60});
  json connections =
      json::parse(api_->Handle(Get("/api/connections")).body)["connections"];
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]["peer"], "10.0.0.1:5000");
  EXPECT_EQ(connections[0]["tls"], "operator");
  EXPECT_EQ(connections[0]["requests"], 2);
  EXPECT_TRUE(connections[0]["lastActivityMs"].is_number());

  // after is exclusive: of the requests numbered 1 and 2, after=1 returns only the second. Without
  // it both come back.
  json requests =
      json::parse(api_->Handle(Get("/api/requests?after=1")).body)["requests"];
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["seq"], 2);
  EXPECT_EQ(requests[0]["exception"], 11);
  EXPECT_EQ(requests[0]["micros"], 60);
  EXPECT_EQ(requests[0]["function"], 3);
  EXPECT_EQ(json::parse(api_->Handle(Get("/api/requests")).body)["requests"].size(),
            2u);

  const json seconds =
      json::parse(api_->Handle(Get("/api/traffic")).body)["seconds"];
  ASSERT_EQ(seconds.size(), 1u);
  // Requests are counted by function code and exceptions by exception code, both as string keys.
  // The successful request adds nothing under exceptions.
  EXPECT_EQ(seconds[0]["requests"], json::parse(R"({"3":2})"));
  EXPECT_EQ(seconds[0]["exceptions"], json::parse(R"({"11":1})"));

  const ApiResponse metrics = api_->Handle(Get("/metrics"));
  // The line break in the searched text pins the end of the value, so a count of 20 would not
  // match an expected 2.
  EXPECT_NE(metrics.body.find("mbhost_requests_total{function=\"3\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.body.find("mbhost_exceptions_total{code=\"11\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics.body.find("mbhost_connections 1\n"), std::string::npos);
}

TEST_F(ConsoleApiTest, ListenersShowTheirCounters) {
  tcp::ListenerCounters tcpCounters;
  tcp::ListenerCounters serialCounters;
  tcpCounters.served = 7;
  serialCounters.served = 2;
  serialCounters.checksumErrors = 3;
  serialCounters.broadcasts = 1;
  // The entries point to the two local counters, so the API may read them only while this test
  // body runs.
  listeners_ = {{"Modbus TCP", "127.0.0.1:1502", "", &tcpCounters},
                {"serial", "\\\\.\\COM12", "rtu, 19200 baud, 8E1, units 1",
                 &serialCounters}};
  // The fixture made its API while listeners_ was still empty, so a new one is made from the
  // filled list.
  api_ = MakeApi();
  const json listeners =
      json::parse(api_->Handle(Get("/api/connections")).body)["listeners"];
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[1]["kind"], "serial");
  EXPECT_EQ(listeners[1]["where"], "\\\\.\\COM12");
  EXPECT_EQ(listeners[1]["settings"], "rtu, 19200 baud, 8E1, units 1");
  EXPECT_EQ(listeners[1]["counters"]["checksumErrors"], 3);
  // A counter that was never set is still listed, with the value 0.
  EXPECT_EQ(listeners[1]["counters"]["overruns"], 0);
  EXPECT_EQ(listeners[0]["counters"]["served"], 7);

  // A label value escapes its backslashes.
  const std::string metrics = api_->Handle(Get("/metrics")).body;
  // The name \\.\COM12 has three backslashes. Escaping makes six of them in the label, and the C++
  // literal spells those as twelve.
  for (const char* line :
       {"mbhost_listener_frames_total{listener=\"Modbus TCP 127.0.0.1:1502\","
        "outcome=\"served\"} 7\n",
        "mbhost_listener_frames_total{listener=\"serial "
        "\\\\\\\\.\\\\COM12\",outcome=\"checksumErrors\"} 3\n",
        "mbhost_listener_frames_total{listener=\"serial "
        "\\\\\\\\.\\\\COM12\",outcome=\"broadcasts\"} 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST_F(ConsoleApiTest, EventsAreServerSentEvents) {
  const ApiResponse response = api_->Handle(Get("/api/events"));
  // The response only marks itself as a stream; the events are built by the static functions
  // checked below.
  EXPECT_TRUE(response.eventStream);
  EXPECT_EQ(HeaderOf(response, "Content-Type"), "text/event-stream");
  // The expected text is compared as a string, so key order counts: nlohmann::json sorts object
  // keys, which puts address first and unit last. The blank line at the end closes the event.
  EXPECT_EQ(ConsoleApi::ChangedEvent(3, tcp::Table::kCoils, {10, 2}),
            "event: changed\ndata: "
            R"({"address":10,"count":2,"table":"coils","unit":3})"
            "\n\n");
  EXPECT_EQ(ConsoleApi::TickEvent(1234), "event: tick\ndata: {\"timeMs\":1234}\n\n");
}

}  // namespace
}  // namespace modbus_server::console
