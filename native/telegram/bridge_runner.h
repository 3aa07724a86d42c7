#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace lumivane {

// A one-shot bridge run's standard output is kept up to this bound, far above any real reply (50
// messages of history come to about 1.2 MB); a run that prints more fails. Of standard error, which
// only a failure's text quotes, the last part is kept.
inline constexpr std::size_t kBridgeReplyLimit = 16u << 20;
inline constexpr std::size_t kBridgeErrorLimit = 64u << 10;

// The bridge script's path below the project directory when anything stands there (symbolic
// links followed), else "Telegram bridge not found at " and the path.
Result<std::filesystem::path> find_bridge_script();

// The script's own virtual environment's python3 when it exists (symbolic links followed),
// else "python3" from the search path. Checked anew on every call.
std::string python_bin();

// Names of the sign-in's secrets in the bridge's environment.
inline constexpr const char* kTelegramPhoneVar = "TELEGRAM_PHONE";
inline constexpr const char* kTelegramLoginCodeVar = "TELEGRAM_LOGIN_CODE";

using BridgeSecrets = std::map<std::string, std::string>;

// The program's whole environment with TELEGRAM_API_ID and TELEGRAM_API_HASH set to the given
// values, also when empty, and the sign-in's secrets exactly as given (none inherited). Secrets
// never go on the command line, which every user of the machine can read.
std::map<std::string, std::string> telegram_env(const std::string& api_id, const std::string& api_hash,
                                                const BridgeSecrets& secrets = {});

// One JSON value as the bridge prints it. A key met twice takes its later value, as ordinary JSON
// readers do, rather than spoiling the line.
Result<Json> parse_bridge_json(std::string_view line);

// The failure text of a bridge reply or monitor error line whose "error" is `error`. A refusal the
// bridge names with a code ("code": "phone-invalid") is led by "[telegram:phone-invalid] ", so the
// page can say it in the analyst's language; a code of other than lower-case letters, digits and
// dashes (at most 40) is left out.
std::string bridge_failure_text(const Json& reply, std::string error);

// Turns one bridge run's raw output into its reply's `data` or the failure text.
Result<Json> read_bridge_reply(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Runs the bridge once with the verb and its flags (`args`) and `secrets` in its environment,
// waits for it to end with both output pipes drained, and answers its reply (or "Telegram bridge
// reply too large: …" when its output passes `kBridgeReplyLimit`). No time limit; the process is
// never killed.
Result<Json> run_bridge(const std::vector<std::string>& args, const std::string& api_id,
                        const std::string& api_hash, const BridgeSecrets& secrets = {});

}  // namespace lumivane
