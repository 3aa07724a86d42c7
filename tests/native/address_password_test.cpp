// A gateway address may carry a password ("https://analyst:pw@gateway/base"): the request still
// sends it, and every text that names the address (failure texts, the status) shows it without.
#include <gtest/gtest.h>

#include "agent/gateway_client.h"
#include "agent/health.h"
#include "agent/http.h"
#include "agent/integration_config.h"
#include "agent/runtime.h"
#include "fake_gateway_process.h"
#include "test_support.h"

using namespace lumivane;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kSecret = "pw-native-4471";

struct AddressCase {
  std::string address;
  std::string verdict;  // "accepted", "password" or "invalid"
  std::string shown;
};

// The table the page's tests read as well: both sides judge and show every address alike.
std::vector<AddressCase> address_cases() {
  const Json table = Json::parse(fixtures::read_file(std::filesystem::path(LUMIVANE_SOURCE_DIR) / "tests/fixtures/gateway_addresses.json"));
  std::vector<AddressCase> out;
  for (const auto& c : table.at("cases")) out.push_back({c.at("address"), c.at("verdict"), c.at("shown")});
  return out;
}

std::string verdict_of(AddressFault fault) {
  switch (fault) {
    case AddressFault::none: return "accepted";
    case AddressFault::password_not_encoded: return "password";
    case AddressFault::not_an_address: return "invalid";
  }
  return "?";
}

// A text without the word "password", which every refusal says and a password may hold a part of.
std::string without_the_word(std::string text) {
  for (auto at = text.find("password"); at != std::string::npos; at = text.find("password")) text.erase(at, 8);
  return text;
}

// The pieces of what stands between "://" and an address's last '@' (its user part, or what could
// be one), three characters or longer: none may reach a text.
std::vector<std::string> user_part_pieces(const std::string& address) {
  const auto start = address.find("://");
  const auto at = address.rfind('@');
  std::vector<std::string> out;
  if (start == std::string::npos || at == std::string::npos || at < start) return out;
  std::string piece;
  for (char c : address.substr(start + 3, at - start - 3) + "@") {
    if (std::string_view(":@#?/\\ ").find(c) == std::string_view::npos) {
      piece += c;
      continue;
    }
    if (piece.size() >= 3) out.push_back(piece);
    piece.clear();
  }
  return out;
}

TEST(AddressPassword, EveryAddressIsJudgedAndShownByOneRule) {
  for (const auto& c : address_cases()) {
    const GatewayAddress read = read_address(c.address);
    EXPECT_EQ(verdict_of(read.fault), c.verdict) << c.address;
    EXPECT_EQ(read.shown, c.shown) << c.address;
    EXPECT_EQ(url_without_password(c.address), c.shown) << c.address;
    // A refused address has no host: nothing takes it for a local gateway or any other.
    EXPECT_EQ(url_host(c.address).empty(), c.verdict != "accepted") << c.address;
    for (const auto& piece : user_part_pieces(c.address))
      EXPECT_EQ(without_the_word(address_fault_text(read)).find(piece), std::string::npos) << c.address << " shows " << piece;
  }
  EXPECT_EQ(url_host("http://ana:Tr0ub@dor#1@127.0.0.1:8642"), "");
  EXPECT_EQ(url_host("http://ana:Tr0ub%40dor%231@127.0.0.1:8642"), "127.0.0.1");
}

// Every refused address of the table that names the local gateway, pointed at a live stand-in:
// saving it stores nothing, the status asks nothing and says it is refused, a request to it is
// never sent, and no text holds a piece of its password.
TEST(AddressPassword, ARefusedAddressIsNeitherSavedNorAskedAbout) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{{"GET /health", Json::object()}});
  const std::string here = fake.url().substr(7);
  HttpClient client;
  int tried = 0;
  for (auto c : address_cases()) {
    const auto local = c.address.find("127.0.0.1:8642");
    if (c.verdict == "accepted" || local == std::string::npos) continue;
    ++tried;
    c.address.replace(local, 14, here);
    if (auto shown = c.shown.find("127.0.0.1:8642"); shown != std::string::npos) c.shown.replace(shown, 14, here);
    IntegrationConfigPayload config;
    config.hermesApiKey = "k";
    config.hermesGatewayUrl = c.address;
    const Status saved = save_integration_config(config);
    ASSERT_FALSE(saved.ok()) << c.address;
    EXPECT_FALSE(read_lumivane_config().has_value()) << c.address << ": nothing is stored";
    const OrderedJson status = integration_status(config);
    const std::string message = status["hermesMessage"];
    EXPECT_EQ(status["hermesOnline"], false);
    EXPECT_TRUE(message.starts_with("Refused \u2014 ")) << message;
    EXPECT_EQ(status["hermesGatewayUrl"], c.shown);
    const std::string failure = client.send({"GET", c.address + "/health", {}, std::nullopt, milliseconds(5000)}).error();
    EXPECT_TRUE(failure.starts_with("error building request: ")) << failure;
    for (const std::string& text : {saved.error(), status.dump(), failure}) {
      EXPECT_NE(text.find(c.verdict == "password" ? "percent-encoded (%40 for '@', %23 for '#'" : "is not an http or https address"),
                std::string::npos) << text;
      for (const auto& piece : user_part_pieces(c.address)) EXPECT_EQ(without_the_word(text).find(piece), std::string::npos) << text;
    }
  }
  EXPECT_GE(tried, 8);
  EXPECT_TRUE(fake.requests().empty()) << fake.requests().size() << " requests";

  // The NIM endpoint is judged alike; an empty address stands for the built-in one.
  IntegrationConfigPayload config;
  config.nvidiaNimEndpoint = "http://analyst:se#" + std::string(kSecret) + "@127.0.0.1:1";
  const Status saved = save_integration_config(config);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("the password in http://127.0.0.1:1 holds"), std::string::npos) << saved.error();
  config.nvidiaNimEndpoint.clear();
  EXPECT_TRUE(save_integration_config(config).ok());
}

TEST(AddressPassword, TheRequestSendsItAndNoTextShowsIt) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{{"GET /health", Json::object()}, {"GET /big", {{"json", {{"a", "long enough"}}}}}});
  const std::string secret(kSecret);
  auto with_password = [&](const std::string& url) { return "http://analyst:" + secret + "@" + url.substr(7); };
  const std::string base = with_password(fake.url());
  const std::string shown = fake.url();
  const std::string closed = "http://analyst:" + secret + "@127.0.0.1:1";

  HttpClient client;
  ASSERT_TRUE(client.send({"GET", base + "/health", {}, std::nullopt, milliseconds(5000)}).ok());
  // libcurl sends the address's user part as Basic credentials; that stays as it was.
  EXPECT_EQ(fake.requests().back()["headers"].value("Authorization", ""), "Basic YW5hbHlzdDpwdy1uYXRpdmUtNDQ3MQ==");

  HttpRequest too_long{"GET", base + "/big", {}, std::nullopt, milliseconds(5000)};
  too_long.body_limit = 4;
  const std::pair<std::string, std::string> failures[] = {
      {client.send(too_long).error(), "error reading response body for url (" + shown + "/big)"},
      {client.send({"GET", closed + "/health", {}, std::nullopt, milliseconds(5000)}).error(),
       "error sending request for url (http://127.0.0.1:1/health)"},
      {client.send({"GET", "ftp://analyst:" + secret + "@host/x", {}, std::nullopt, milliseconds(5000)}).error(),
       "error building request: ftp://host/x is not an http or https address with one host"},
      {client.send({"GET", "http://analyst:" + secret + "@[bad/x", {}, std::nullopt, milliseconds(5000)}).error(),
       "error building request: http://[bad/x is not an http or https address with one host"},
      {ensure_hermes_online(client, closed, std::nullopt).error(), "Hermes gateway unreachable at http://127.0.0.1:1."},
  };
  for (const auto& [text, part] : failures) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }

  IntegrationConfigPayload config;
  config.hermesGatewayUrl = base;
  OrderedJson online = integration_status(config);
  EXPECT_EQ(online["hermesOnline"], true);
  EXPECT_EQ(online["hermesGatewayUrl"], shown);
  config.hermesGatewayUrl = closed;
  OrderedJson offline = integration_status(config);
  EXPECT_EQ(offline["hermesGatewayUrl"], "http://127.0.0.1:1");
  EXPECT_EQ(offline.dump().find(secret), std::string::npos) << offline.dump();
  EXPECT_NE(offline["hermesMessage"].get<std::string>().find("(http://127.0.0.1:1/health)"), std::string::npos);
}

}  // namespace
