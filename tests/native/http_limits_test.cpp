// How much of an answer's body the HTTP client reads: a 2xx body past 32 MiB fails the request,
// any other body is cut off at 64 KiB and kept, and an endless body of either kind ends there,
// within bounded memory, with the connection closed and the client still usable.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/gateway_client.h"
#include "agent/http.h"
#include "fake_gateway_process.h"
#include "test_support.h"

using namespace lumivane;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kAnswerLimit = std::size_t{32} << 20;
constexpr std::size_t kErrorLimit = std::size_t{64} << 10;

// The most resident memory this process has held, in bytes.
long long high_water_mark() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(AnswerLimits, BodiesAreReadUpToTheirLimitAndNoFurther) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{
      {"GET /health", {{"json", {{"status", "ok"}}}}},
      {"GET /under", {{"body", "x"}, {"repeat", kAnswerLimit}}},
      {"GET /over", {{"body", "x"}, {"repeat", kAnswerLimit + 1}}},
      {"GET /endless", {{"body", "{\"output\":\""}, {"endless", true}}},
      {"GET /error-under", {{"status", 500}, {"body", "e"}, {"repeat", kErrorLimit}}},
      {"GET /error-over", {{"status", 502}, {"body", "e"}, {"repeat", kErrorLimit + 1}}},
      {"GET /error-endless", {{"status", 503}, {"body", "oops "}, {"endless", true}}},
  });
  struct Case {
    const char* path;
    bool ok;              // an answer came back (else the request failed naming the limit)
    long status;
    std::size_t kept;     // body bytes kept
  };
  const Case cases[] = {
      {"/under", true, 200, kAnswerLimit},
      {"/over", false, 0, 0},
      {"/endless", false, 0, 0},
      {"/error-under", true, 500, kErrorLimit},
      {"/error-over", true, 502, kErrorLimit},
      {"/error-endless", true, 503, kErrorLimit},
  };
  HttpClient client;
  const long long before = high_water_mark();
  for (const auto& c : cases) {
    // Without a limit an endless body would run until this timeout; the limit ends it long before.
    auto r = client.send({"GET", fake.url() + c.path, {}, std::nullopt, milliseconds(3000)});
    if (r.ok() != c.ok) {
      ADD_FAILURE() << c.path << ": "
                    << (r.ok() ? "an answer of " + std::to_string(r->body.size()) + " bytes" : r.error());
    } else if (c.ok) {
      EXPECT_EQ(r->status, c.status) << c.path;
      EXPECT_EQ(r->body.size(), c.kept) << c.path;
    } else {
      EXPECT_TRUE(contains(r.error(), "limit of 32 MiB")) << c.path << ": " << r.error();
      EXPECT_FALSE(contains(r.error(), "Timeout")) << c.path << ": " << r.error();
    }
    // The cut connection is not reused mid-body: the next request gets its own answer.
    auto health = client.send({"GET", fake.url() + "/health", {}, std::nullopt, milliseconds(3000)});
    ASSERT_TRUE(health.ok()) << c.path << ": " << health.error();
    EXPECT_EQ(health->status, 200) << c.path;
    EXPECT_EQ(health->body, R"({"status": "ok"})") << c.path;
  }
  const long long grown = high_water_mark() - before;
  std::printf("high-water mark grew by %lld MB over the table\n", grown >> 20);
  EXPECT_LT(grown, 100ll << 20);
}

TEST(AnswerLimits, TheGatewayRequestNamesTheLimitOrShowsWhatWasKept) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{
      {"POST /api/sessions", {{"status", 500}, {"body", "gateway broke "}, {"endless", true}}},
      {"POST /api/sessions/*/chat", {{"body", "{\"output\":\"aaaa"}, {"endless", true}}},
  });
  HttpClient client;
  auto error = hermes_request(client, "POST", fake.url(), "/api/sessions", std::string("k"), nullptr, Json::object());
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().rfind("Hermes HTTP 500 Internal Server Error: gateway broke gateway broke ", 0), 0u)
      << error.error().substr(0, 200);
  EXPECT_TRUE(contains(error.error(), "(the error body was cut off at 64 KiB)"))
      << error.error().substr(error.error().size() - std::min<std::size_t>(error.error().size(), 200));
  EXPECT_LT(error.error().size(), kErrorLimit + 200);

  auto chat = hermes_request(client, "POST", fake.url(), "/api/sessions/s/chat", std::string("k"), nullptr,
                             Json{{"input", "hi"}});
  ASSERT_FALSE(chat.ok());
  EXPECT_TRUE(contains(chat.error(), "the body runs past the limit of 32 MiB")) << chat.error().substr(0, 300);
}

}  // namespace
