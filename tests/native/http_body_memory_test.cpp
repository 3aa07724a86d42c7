// What decoding an answer's body costs in memory: at most one copy of the decoded text on top of
// the body itself. Every allocation through operator new of this binary is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#include "agent/gateway_client.h"
#include "agent/http.h"
#include "fake_gateway_process.h"
#include "test_support.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace lumivane;

namespace {

// The most memory held at once by `f` beyond what was held before it ran.
template <class F>
long long peak_extra(F f) {
  const long long before = g_live.load();
  g_peak = before;
  f();
  return g_peak.load() - before;
}

TEST(BodyDecoding, CostsOneDecodedCopy) {
  constexpr std::size_t kSize = 8u << 20;
  struct Case {
    const char* name;
    std::string content_type, prefix, unit;
  };
  const Case cases[] = {
      {"UTF-8 with invalid bytes", "text/plain", "", std::string("caf\xC3\xA9 \xFF ok\n")},
      {"by its charset", "text/plain; charset=iso-8859-1", "", std::string("caf\xE9 ok\n")},
      {"by a UTF-16 mark", "", "\xFF\xFE", std::string("o\0k\0", 4)},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.status = 500;
    response.content_type = c.content_type;
    response.body = c.prefix;
    while (response.body.size() < kSize) response.body += c.unit;
    std::size_t decoded_size = 0;
    const long long extra = peak_extra([&] {
      std::string text = "Hermes HTTP 500 Internal Server Error: ";
      append_body_text(text, response);
      decoded_size = text.size();
    });
    EXPECT_LE(extra, static_cast<long long>(decoded_size + (64u << 10))) << c.name;
    EXPECT_GE(decoded_size, kSize / 2) << c.name;
  }
}

// An error body is cut off as it arrives: a large one costs what is kept, not its whole size.
TEST(BodyDecoding, ALargeErrorBodyCostsOnlyWhatIsKept) {
  fixtures::TempHome home;
  constexpr std::size_t kSize = 16u << 20;
  fixtures::FakeGateway fake(home.path(), Json{{"POST /api/sessions", {{"status", 500}, {"body", "x"}, {"repeat", kSize}}}});
  HttpClient client;
  std::size_t error_size = 0;
  const long long extra = peak_extra([&] {
    auto r = hermes_request(client, "POST", fake.url(), "/api/sessions", std::string("k"), nullptr, Json::object());
    ASSERT_FALSE(r.ok());
    error_size = r.error().size();
  });
  EXPECT_GT(error_size, std::size_t{64} << 10);
  EXPECT_LT(error_size, (std::size_t{64} << 10) + 200);
  EXPECT_LE(extra, 1ll << 20);
}

}  // namespace
