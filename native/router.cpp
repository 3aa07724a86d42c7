#include "router.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <system_error>
#include <thread>

#include "store/crypto.h"
#include "util/files.h"
#include "util/text.h"

namespace lumivane {
namespace {

Result<OrderedJson> run_handler(const CommandSpec& spec, const Json& args, const CommandContext& ctx) {
  try {
    return spec.handler(Args(spec.name, args), ctx);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return fail("internal error");
  }
}

// Every failure text leaves as valid UTF-8: a gateway's or a bridge's bytes end up in some of
// them, and a text that is not UTF-8 cannot travel to the page as a failure.
Result<OrderedJson> run_guarded(const CommandSpec& spec, const Json& args, const CommandContext& ctx) {
  Result<OrderedJson> result = run_handler(spec, args, ctx);
  if (result.ok()) return result;
  Error error = std::move(result).take_error();
  make_valid_utf8(error.message);
  return error;
}

std::atomic<bool> g_refuse_threads{false};

// Accepted writes still running, counted from the moment the router takes them (before their
// thread starts), so that the program's end cannot slip in between. Never destroyed: a write's
// thread may still count down while the process ends.
struct UnfinishedWrites {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t count = 0;
};

UnfinishedWrites& unfinished() {
  static auto* writes = new UnfinishedWrites;
  return *writes;
}

void write_accepted() {
  std::lock_guard lock(unfinished().mutex);
  ++unfinished().count;
}

void write_finished() {
  auto& writes = unfinished();
  std::lock_guard lock(writes.mutex);
  if (--writes.count == 0) writes.none_left.notify_all();
}

// Arguments that carry passcodes in the clear, wiped once their command has run.
void wipe_secret_args(Json& args) {
  if (!args.is_object()) return;
  for (const char* key : {"passcode", "accountsJson"})
    if (auto it = args.find(key); it != args.end() && it->is_string()) wipe(it->get_ref<std::string&>());
}

std::vector<CommandSpec> export_commands() {
  return {{"write_export_file", CommandKind::Sync,
           [](const Args& args, const CommandContext&) -> Result<Json> {
             LV_ASSIGN(std::string path, args.string("path"));
             LV_ASSIGN(Bytes contents, args.bytes("contents"));
             LV_TRY(write_export_file(path, contents));
             return Json(nullptr);
           }}};
}

void append(std::vector<CommandSpec>& to, std::vector<CommandSpec> from) {
  for (auto& spec : from) to.push_back(std::move(spec));
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

const Json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

Error Args::refuse(std::string_view key, std::string_view reason) const {
  return fail(invalid_argument_text(command_, key, reason));
}

// One wording for every missing argument, whatever its type.
Error Args::missing(std::string_view key) const {
  return refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> Args::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  auto r = json_as_string(*v);
  if (!r) return refuse(key, r.error());
  return r;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = json_as_string(*v);
  if (!r) return refuse(key, r.error());
  return std::optional<std::string>(std::move(r).value());
}

Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  auto r = json_as_u32(*v);
  if (!r) return refuse(key, r.error());
  return std::optional<std::uint32_t>(*r);
}

Result<Bytes> Args::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return refuse(key, "invalid type: " + describe_json(*v) + ", expected a sequence");
  Bytes out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (is_non_negative_integer(e) && e.get<std::uint64_t>() <= 255) {
      out.push_back(static_cast<unsigned char>(e.get<std::uint64_t>()));
    } else if (e.is_number_integer() || e.is_number_unsigned()) {
      return refuse(key, "invalid value: " + describe_json(e) + ", expected u8");
    } else {
      return refuse(key, "invalid type: " + describe_json(e) + ", expected u8");
    }
  }
  return out;
}

Json Args::any(std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : Json(nullptr);
}

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> t;
    append(t, secure_store_commands());
    append(t, export_commands());
    append(t, agent_commands());
    append(t, telegram_commands());
    return t;
  }();
  return table;
}

bool route_command(CommandCall& call) {
  const CommandSpec* spec = nullptr;
  for (const auto& s : command_table()) {
    if (s.name == call.name) {  // whole name, byte for byte
      spec = &s;
      break;
    }
  }
  if (!spec) return false;

  if (spec->kind == CommandKind::Sync) {
    Answer answer = std::move(call.answer);
    Result<OrderedJson> result = run_guarded(*spec, call.args, call.context);
    wipe_secret_args(call.args);
    answer(std::move(result));
    return true;
  }
  // A thread of its own: a gateway readiness may block for 90 s and a bridge run has no time
  // limit, so a fixed pool could starve the other commands. The call stays reachable from here
  // until the thread has it, so that a thread that cannot start still answers it.
  struct Task {
    const CommandSpec* spec;
    Json args;
    CommandContext ctx;
    Answer answer;
  };
  auto task = std::make_shared<Task>(Task{spec, std::move(call.args), std::move(call.context),
                                          std::move(call.answer)});
  const bool held = spec->finish_before_exit;
  if (held) write_accepted();
  try {
    if (g_refuse_threads.load()) throw std::system_error(EAGAIN, std::generic_category());
    std::thread([task, held] {
      Result<OrderedJson> result = run_guarded(*task->spec, task->args, task->ctx);
      wipe_secret_args(task->args);
      task->answer(std::move(result));
      if (held) write_finished();
    }).detach();
  } catch (const std::system_error& e) {
    task->answer(fail("failed to start the command " + spec->name + ": " + e.code().message()));
    if (held) write_finished();
  }
  return true;
}

std::size_t unfinished_writes() {
  std::lock_guard lock(unfinished().mutex);
  return unfinished().count;
}

void wait_for_unfinished_writes() {
  auto& writes = unfinished();
  std::unique_lock lock(writes.mutex);
  writes.none_left.wait(lock, [&] { return writes.count == 0; });
}

void set_thread_start_fault_for_tests(bool refuse) { g_refuse_threads.store(refuse); }

// Written beside the target and renamed into place: a full disk or a failed write leaves the
// earlier export readable.
Status write_export_file(const std::string& path, const Bytes& contents) {
  return replace_file(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

}  // namespace lumivane
