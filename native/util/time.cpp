/*
 * Formats a system clock instant as UTC text by splitting it into whole seconds, which gmtime_r
 * turns into calendar fields, and a nanosecond remainder for the fraction.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace lumivane {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns_total / 1000000000LL;
  long long nanos = ns_total % 1000000000LL;
  // Division truncates toward zero, so instants before 1970 leave a negative remainder: -0.5 s
  // gives 0 and -500000000, corrected to -1 and 500000000.
  if (nanos < 0) {
    nanos += 1000000000LL;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    // Coarsest unit first, since whole milliseconds also pass the microsecond test.
    if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
    else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    else std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    out += buf;
  }
  return out + "+00:00";
}

std::string now_rfc3339_utc() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace lumivane
