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

TEST(AddressPassword, AnAddressIsShownWithoutItsPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://analyst:pw@gateway/base", "https://analyst@gateway/base"},
      {"http://analyst:p%40ss@127.0.0.1:8642", "http://analyst@127.0.0.1:8642"},
      {"https://:pw@gateway", "https://gateway"},
      {"https://analyst:p@ss:w@gateway/x@y", "https://analyst@gateway/x@y"},
      {"  https://a:pw@h?x=1#f", "  https://a@h?x=1#f"},
      {"analyst:pw@gateway/base", "analyst@gateway/base"},
      {"https://analyst@gateway:8443/base", "https://analyst@gateway:8443/base"},
      {"http://127.0.0.1:8642/users/me:pw@x", "http://127.0.0.1:8642/users/me:pw@x"},
      {"", ""},
      // A raw '#', '?', '/' or '\\' in the password ends the authority early: the user part still
      // runs to the last '@'.
      {"http://ana:se#cret@127.0.0.1:8642", "http://ana@127.0.0.1:8642"},
      {"http://ana:a?b/c#d\\e@127.0.0.1:8642/base", "http://ana@127.0.0.1:8642/base"},
      {"https://:se/cret@gateway/x", "https://gateway/x"},
      {"ana:p#w@gateway", "ana@gateway"},
      // Typed so far, before its '@': no part of what follows the colon is shown.
      {"http://analyst:Amber7q", "http://analyst"},
      {"http://analyst:Amber7q#Birch8w", "http://analyst"},
      {"http://[::1]:8642/x@y", "http://[::1]:8642/x@y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_without_password(in), out) << in;
}

TEST(AddressPassword, APasswordWithARawDelimiterIsRefusedWhenSaved) {
  const std::pair<const char*, bool> cases[] = {
      {"http://ana:se#cret@127.0.0.1:8642", true},
      {"http://ana:se?cret@127.0.0.1:8642", true},
      {"http://ana:se/cret@127.0.0.1:8642", true},
      {"http://ana:se\\cret@127.0.0.1:8642", true},
      {"http://ana:12/34@127.0.0.1:8642", true},
      {"http://ana:se%23cret@127.0.0.1:8642/x?q=1#f", false},
      {"http://ana:p@ss@127.0.0.1:8642", false},
      {"http://127.0.0.1:8642/base#frag", false},
      {"", false},
  };
  for (const auto& [url, refused] : cases) EXPECT_EQ(password_needs_encoding(url), refused) << url;

  fixtures::TempHome home;
  const std::string secret(kSecret);
  IntegrationConfigPayload config;
  config.hermesApiKey = "k";
  for (auto* address : {&config.hermesGatewayUrl, &config.nvidiaNimEndpoint}) {
    *address = "http://analyst:se#" + secret + "@127.0.0.1:1";
    const Status saved = save_integration_config(config);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("percent-encode"), std::string::npos) << saved.error();
    EXPECT_NE(saved.error().find("http://analyst@127.0.0.1:1"), std::string::npos) << saved.error();
    EXPECT_EQ(saved.error().find(secret), std::string::npos) << saved.error();
    EXPECT_FALSE(read_lumivane_config().has_value()) << "nothing is stored";
    address->clear();
  }
}

TEST(AddressPassword, TheRequestSendsItAndNoTextShowsIt) {
  fixtures::TempHome home;
  fixtures::FakeGateway fake(home.path(), Json{{"GET /health", Json::object()}, {"GET /big", {{"json", {{"a", "long enough"}}}}}});
  const std::string secret(kSecret);
  auto with_password = [&](const std::string& url) { return "http://analyst:" + secret + "@" + url.substr(7); };
  const std::string base = with_password(fake.url());
  const std::string shown = "http://analyst@" + fake.url().substr(7);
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
       "error sending request for url (http://analyst@127.0.0.1:1/health)"},
      {client.send({"GET", "ftp://analyst:" + secret + "@host/x", {}, std::nullopt, milliseconds(5000)}).error(),
       "(ftp://analyst@host/x)"},
      {client.send({"GET", "http://analyst:" + secret + "@[bad/x", {}, std::nullopt, milliseconds(5000)}).error(),
       "(http://analyst@[bad/x)"},
      {ensure_hermes_online(client, closed, std::nullopt).error(), "Hermes gateway unreachable at http://analyst@127.0.0.1:1."},
      // A raw '#' in the password: the address is no valid URL, and its failure names none of it.
      {client.send({"GET", "http://analyst:se#" + secret + "@127.0.0.1:1/health", {}, std::nullopt, milliseconds(5000)}).error(),
       "(http://analyst@127.0.0.1:1/health)"},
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
  EXPECT_EQ(offline["hermesGatewayUrl"], "http://analyst@127.0.0.1:1");
  EXPECT_EQ(offline.dump().find(secret), std::string::npos) << offline.dump();
  EXPECT_NE(offline["hermesMessage"].get<std::string>().find("(http://analyst@127.0.0.1:1/health)"), std::string::npos);
}

}  // namespace
