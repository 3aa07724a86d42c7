// The HTTP client's refusals and the local gateway's readiness, against the fake gateway.
// The port-freeing step and the pauses are replaced here: no test frees the real port.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "agent/gateway_client.h"
#include "agent/health.h"
#include "agent/http.h"
#include "agent/readiness.h"
#include "build_settings.h"
#include "fake_gateway_process.h"
#include "router.h"
#include "test_support.h"
#include "util/text.h"

using namespace lumivane;
using std::chrono::milliseconds;

namespace {

TEST(HttpClient, RefusesUnsafeRequestsBeforeSending) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{{"GET /health", {{"status", 302}, {"headers", {{"Location", "/moved"}}}}}});
  HttpClient client;
  for (const char* bad : {"a\r\nX-Evil: 1", "a\nb", "a\rb"}) {
    auto r = client.send({"GET", fake.url() + "/health", {{"X-Tolvik-Nvidia-Key", bad}}, std::nullopt, milliseconds(2000)});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find("X-Tolvik-Nvidia-Key"), std::string::npos) << r.error();
  }
  auto nul = client.send({"GET", fake.url() + "/health", {{"Authorization", std::string("Bearer a\0b", 10)}},
                          std::nullopt, milliseconds(2000)});
  EXPECT_FALSE(nul.ok());
  // A NUL would cut the address short: `/health\0.evil` must not become `/health`.
  const std::string nul_url = fake.url() + std::string("/health\0.evil", 13);
  EXPECT_EQ(url_host(std::string("http://127.0.0.1\0.evil.example/", 32)), "");
  for (const std::string& url : {std::string("ftp://127.0.0.1:1/x"), std::string("file:///etc/passwd"), std::string("no url"), nul_url}) {
    auto r = client.send({"GET", url, {}, std::nullopt, milliseconds(2000)});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().rfind("error building request: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(fake.requests().empty());

  // A redirect is answered as it is, never followed.
  auto moved = client.send({"GET", fake.url() + "/health", {}, std::nullopt, milliseconds(2000)});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(HttpClient, StatusTextsAndBodyDecoding) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  struct Case {
    const char* name;
    std::string content_type, body, text;
  };
  const Case cases[] = {
      {"UTF-8 by default", "", "caf\xC3\xA9", "caf\u00e9"},
      {"invalid UTF-8 replaced", "text/plain", "a\xFF" "b", "a\uFFFD" "b"},
      {"charset parameter", "text/plain; charset=\"ISO-8859-1\"", "caf\xE9", "caf\u00e9"},
      {"unknown charset reads as UTF-8", "text/plain; charset=x-nothing", "caf\xC3\xA9", "caf\u00e9"},
      {"UTF-16LE mark wins over the header", "text/plain; charset=utf-8", std::string("\xFF\xFE" "h\0i\0", 6), "hi"},
      {"UTF-8 mark dropped", "", "\xEF\xBB\xBFok", "ok"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.content_type = c.content_type;
    r.body = c.body;
    EXPECT_EQ(decode_body_text(r), c.text) << c.name;
  }
}

// The answer of one routed call.
std::future<Result<Json>> answer_of(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  CommandCall call{name, std::move(args), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
  EXPECT_TRUE(route_command(call));
  return future;
}

// Readiness against the fake, with the port freeing and the pauses recorded instead of done.
class Readiness : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = home_.path() / "project";
    std::filesystem::create_directories(project_);
    saved_ = build_settings();
    BuildSettings s = saved_;
    s.project_dir = project_;
    s.hosted_gateway_url = "https://hosted.example/hermes";
    s.default_gateway_key = "dflt";
    override_build_settings(s);
    set_readiness_hooks({[this] { freed_++; },
                         [this](milliseconds d) {
                           std::lock_guard lock(mutex_);
                           pauses_.push_back(d.count());
                         }});
  }
  void TearDown() override {
    set_readiness_hooks({[] {}, [](milliseconds) {}});
    override_build_settings(saved_);
  }

  // A start script that only notes that it ran and with which HERMES_RESTART.
  std::filesystem::path add_start_script() {
    auto marker = home_.path() / "started";
    fixtures::write_file(project_ / "scripts/hermes/start-gateway.sh",
                         "echo \"$HERMES_RESTART\" >> '" + marker.string() + "'\n");
    return marker;
  }

  IntegrationConfigPayload local(const std::string& url) {
    IntegrationConfigPayload c;
    c.hermesGatewayUrl = url;
    c.hermesApiKey = "k";
    return c;
  }

  fixtures::TempHome home_;
  std::filesystem::path project_;
  BuildSettings saved_;
  std::atomic<int> freed_{0};
  std::mutex mutex_;
  std::vector<long> pauses_;
};

TEST_F(Readiness, HostedAddressesPassThroughUntouched) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://hosted.example/hermes"},
      {"https://gw.example//", "https://gw.example"},
      {"///", ""},
      {"http://LOCALHOST:8642/", "http://LOCALHOST:8642"},
  };
  for (const auto& [in, out] : cases) {
    auto r = ensure_local_gateway_ready(local(in));
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, out);
  }
  EXPECT_EQ(freed_, 0);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".hermes"));
}

TEST_F(Readiness, ReadyGatewayIsOnlyProbed) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", Json::object()},
                                                {"POST /api/sessions", {{"status", 409}}}});
  auto r = ensure_local_gateway_ready(local(fake.url() + "//"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, fake.url());
  EXPECT_EQ(freed_, 0);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer k");
  // The runtime files name the fixed port whatever port the address names.
  EXPECT_NE(fixtures::read_file(home_.path() / ".hermes/.env").find("API_SERVER_PORT=8642\n"), std::string::npos);
}

TEST_F(Readiness, RestartOutcomes) {
  const Json healthy = Json::object();
  const Json down = {{"status", 503}};
  struct Case {
    const char* name;
    Json health, probe;
    std::optional<std::string> error;
  };
  Json recovers_at_the_end = Json::array();
  for (int i = 0; i < 13; ++i) recovers_at_the_end.push_back(down);
  recovers_at_the_end.push_back(healthy);
  const Case cases[] = {
      {"never healthy", down, healthy,
       "Hermes gateway failed to start. Install Hermes and check ~/.lumivane/hermes-gateway.log"},
      {"key refused", healthy, {{"status", 401}},
       "Hermes gateway is running but rejected the API key. Save Settings \u2192 Hermes again to resync."},
      {"answers only on the last check", recovers_at_the_end, healthy, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = home_.path() / c.name;
    std::filesystem::create_directories(dir);
    fixtures::FakeGateway fake(dir, Json{{"GET /health", c.health}, {"POST /api/sessions", c.probe}});
    auto marker = add_start_script();
    std::filesystem::remove(marker);
    freed_ = 0;
    pauses_.clear();
    auto r = ensure_local_gateway_ready(local(fake.url()));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    }
    EXPECT_EQ(freed_, 1) << c.name;
    std::vector<long> expected_pauses = {500};
    expected_pauses.insert(expected_pauses.end(), 12, 750);
    EXPECT_EQ(pauses_, expected_pauses) << c.name;
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(fixtures::read_file(marker), "1\n") << c.name;
  }
}

TEST_F(Readiness, MissingStartScriptFailsAfterFreeingThePort) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", {{"status", 500}}}});
  auto r = ensure_local_gateway_ready(local(fake.url()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "start-gateway.sh not found");
  EXPECT_EQ(freed_, 1);
  EXPECT_EQ(pauses_, std::vector<long>{500});
}

TEST_F(Readiness, TwoRunsNeverOverlap) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", {{"status", 500}}}});
  std::atomic<int> inside{0}, most{0};
  set_readiness_hooks({[&] {
                         int now = ++inside;
                         most = std::max(most.load(), now);
                         std::this_thread::sleep_for(milliseconds(300));
                         --inside;
                       },
                       [](milliseconds) {}});
  auto a = std::async(std::launch::async, [&] { return ensure_local_gateway_ready(local(fake.url())); });
  auto b = std::async(std::launch::async, [&] { return ensure_local_gateway_ready(local(fake.url())); });
  EXPECT_EQ(a.get().error(), "start-gateway.sh not found");
  EXPECT_EQ(b.get().error(), "start-gateway.sh not found");
  EXPECT_EQ(most, 1);
}

TEST_F(Readiness, ARunThatWaitedTakesTheResultOfTheRunItWaitedFor) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", {{"status", 500}}}});
  set_readiness_hooks({[&] {
                         ++freed_;
                         std::this_thread::sleep_for(milliseconds(800));
                       },
                       [](milliseconds) {}});
  std::vector<std::future<Result<std::string>>> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return ensure_local_gateway_ready(local(fake.url())); }));
  for (auto& r : runs) EXPECT_EQ(r.get().error(), "start-gateway.sh not found");
  EXPECT_EQ(freed_, 1) << "the port is freed once, not once per waiting call";

  // Another configuration is not answered by a run made for a different one.
  freed_ = 0;
  IntegrationConfigPayload other = local(fake.url());
  other.hermesApiKey = "other";
  auto a = std::async(std::launch::async, [&] { return ensure_local_gateway_ready(local(fake.url())); });
  auto b = std::async(std::launch::async, [&] { return ensure_local_gateway_ready(other); });
  EXPECT_FALSE(a.get().ok());
  EXPECT_FALSE(b.get().ok());
  EXPECT_EQ(freed_, 2);
}

TEST_F(Readiness, BlockingRunDelaysNoOtherCommand) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", {{"delay", 3}}}});
  Json config = {{"hermesGatewayUrl", fake.url()}, {"hermesApiKey", ""}, {"nvidiaApiKey", ""},
                 {"nvidiaNimEndpoint", ""}, {"openaiApiKey", ""}};
  auto ready = answer_of("ensure_hermes_gateway", {{"config", config}});
  auto load = answer_of("load_integration_config", Json::object());
  auto setup = answer_of("setup_integrations_status", Json::object());
  ASSERT_TRUE(load.get().ok());
  ASSERT_TRUE(setup.get().ok());
  // Both answered while the readiness still waits for the gateway's health.
  EXPECT_EQ(ready.wait_for(milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(ready.get().error(), "start-gateway.sh not found");
}

TEST_F(Readiness, ProbesDecideOnTheStatusLineAlone) {
  // A healthy gateway that sends its head at once and its body only after every probe's limit.
  const Json slow = {{"body", "ok"}, {"body_delay", 20}};
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", slow},
                                                {"POST /api/sessions", {{"status", 409}, {"body", "taken"}, {"body_delay", 20}}},
                                                {"GET /v1/models", slow}});
  EXPECT_TRUE(gateway_health_sync(fake.url()));
  EXPECT_TRUE(gateway_auth_probe(fake.url(), "k"));
  auto ready = ensure_local_gateway_ready(local(fake.url()));
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(freed_, 0) << "a healthy gateway is never restarted";
  HttpClient client;
  EXPECT_TRUE(ensure_hermes_online(client, fake.url(), std::string("k")).ok());

  IntegrationConfigPayload config = local(fake.url());
  config.nvidiaApiKey = "nv";
  config.nvidiaNimEndpoint = fake.url() + "/v1";
  Json status = integration_status(config);
  EXPECT_EQ(status["hermesOnline"], true) << status.dump();
  EXPECT_EQ(status["nvidiaOnline"], true) << status.dump();
  auto nvidia = nvidia_health(config);
  ASSERT_TRUE(nvidia.ok()) << nvidia.error();
  EXPECT_EQ((*nvidia)["online"], true);
}

TEST_F(Readiness, GatewayBytesThatAreNotUtf8LeaveAsAUtf8Failure) {
  fixtures::FakeGateway fake(home_.path(), Json{{"GET /health", Json::object()},
                                                {"POST /api/sessions", {{"json", {{"id", "s"}}}}},
                                                {"POST /api/sessions/s/chat", {{"body_hex", "ff7b80"}}}});
  BuildSettings s = build_settings();
  s.hosted_gateway_url = fake.url();
  override_build_settings(s);
  auto r = answer_of("hermes_session_chat", {{"request", {{"message", "m"}, {"language", "en"}, {"context", nullptr}}}}).get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is_valid_utf8(r.error())) << r.error();
  EXPECT_EQ(r.error().rfind("error decoding response body: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("\uFFFD"), std::string::npos) << r.error();
}

}  // namespace
