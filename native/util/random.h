#pragma once

#include <string>

#include "util/base64.h"

namespace lumivane {

// Bytes from the operating system's secure random source; aborts the process when it fails,
// since no key may ever be made from weak randomness.
Bytes random_bytes(std::size_t n);

// A random UUID version 4 in lower-case hex with hyphens.
std::string uuid_v4();

}  // namespace lumivane
