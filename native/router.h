#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_sink.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/ordered_json.h"
#include "util/result.h"

namespace lumivane {

struct TelegramMonitorState;

// What the shell hands to the two commands that need more than their arguments.
struct CommandContext {
  std::shared_ptr<EventSink> events;           // the application handle's event emitter
  std::shared_ptr<TelegramMonitorState> monitor;  // the one managed monitor state
};

// The one-shot answer slot of a call. It may be invoked from any thread, exactly once. A record
// keeps its keys in declared order; a value built as `Json` converts with its keys ascending.
using Answer = std::function<void(Result<OrderedJson>)>;

struct CommandCall {
  std::string name;
  Json args;  // the argument object
  CommandContext context;
  Answer answer;
};

// The shell's own failure texts.
std::string command_not_found_text(std::string_view name);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason);

// Reads a command's arguments by key; every failure is already the shell's invalid-argument text
// naming the command and the key. Keys that name no argument are ignored.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<Bytes> bytes(std::string_view key) const;
  // A record argument, handed to `read` (whose failure text is the reader's reason); the reader
  // decides which forms it takes (a record may also come as the array of its values).
  template <class T, class F>
  Result<T> record(std::string_view key, F read) const {
    const Json* v = find(key);
    if (!v) return missing(key);
    Result<T> r = read(*v);
    if (!r.ok()) return refuse(key, r.error());
    return r;
  }
  // Any JSON value; absent reads as null.
  Json any(std::string_view key) const;

  Error refuse(std::string_view key, std::string_view reason) const;
  Error missing(std::string_view key) const;
  const Json* find(std::string_view key) const;

 private:
  std::string_view command_;
  const Json& object_;
};

enum class CommandKind { Sync, Async };

// A command body. For an async command it runs on a thread of its own; its result or failure
// answers the call. Throwing is caught and answered as a failure.
using CommandHandler = std::function<Result<OrderedJson>(const Args&, const CommandContext&)>;

struct CommandSpec {
  std::string name;
  CommandKind kind;
  CommandHandler handler;
  // A write the program must let finish once it has accepted it (a save): the program's end
  // waits for it, however long the store takes.
  bool finish_before_exit = false;
};

// The table's parts, each defined by the module that owns the commands.
std::vector<CommandSpec> secure_store_commands();
std::vector<CommandSpec> agent_commands();
std::vector<CommandSpec> telegram_commands();

// The empty monitor state that start-up places under management (one per application).
std::shared_ptr<TelegramMonitorState> make_telegram_monitor_state();

// The program's whole command table, fixed at first use.
const std::vector<CommandSpec>& command_table();

// True when the call was taken (and will be answered exactly once); false when the name is not
// in the table, in which case the call is untouched and the caller answers it.
bool route_command(CommandCall& call);

// Accepted commands marked `finish_before_exit` that have not answered yet.
std::size_t unfinished_writes();
// Blocks until no accepted write is left running (no time bound: a store that writes is never cut
// short). Writes accepted meanwhile are waited for too.
void wait_for_unfinished_writes();

Status write_export_file(const std::string& path, const Bytes& contents);

// Test seam: while set, no command thread can start, as when the system has none to give.
void set_thread_start_fault_for_tests(bool refuse);

}  // namespace lumivane
