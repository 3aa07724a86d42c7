/*
 * Launches a child process through GIO and returns an owning handle or an error text. Arguments
 * and environment are checked before anything starts, then laid out as the null-terminated pointer
 * arrays the launcher expects.
 */
#include "telegram/bridge_process.h"

namespace lumivane {

Result<SubprocessPtr> start_process(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env,
                                    GSubprocessFlags output_flags) {
  // Arguments and the environment travel as C strings: a NUL would cut a value short.
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
  }
  for (const auto& [name, value] : env) {
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      return fail("the environment variable " + name.substr(0, name.find('\0')) + " holds a NUL character");
  }
  std::vector<std::string> env_lines;
  env_lines.reserve(env.size());
  for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
  std::vector<const char*> envp, args;
  // These pointers borrow from env_lines and argv, so env_lines must be complete before the first
  // c_str() is taken: a later push_back could move the strings.
  for (const auto& line : env_lines) envp.push_back(line.c_str());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  // No stdin flag: GIO connects standard input to /dev/null.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(output_flags);
  g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  // Released before the result is examined, so success and failure both drop the launcher.
  g_object_unref(launcher);
  if (!process) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Hands over the reference from the spawn; the deleter drops it with g_object_unref.
  return SubprocessPtr(process);
}

}  // namespace lumivane
