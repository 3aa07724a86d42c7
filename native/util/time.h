#pragma once

#include <chrono>
#include <string>

namespace lumivane {

// RFC 3339 in UTC with the offset "+00:00" and 0, 3, 6 or 9 fraction digits, as few as the
// instant needs ("2026-01-02T03:04:05+00:00", "...05.120+00:00", "...05.000001+00:00").
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);
std::string now_rfc3339_utc();

}  // namespace lumivane
