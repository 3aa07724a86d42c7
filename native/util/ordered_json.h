#pragma once

#include <nlohmann/json.hpp>

namespace lumivane {

// A JSON value whose objects keep their keys in the order they were set: the form of a record
// that is written with its keys in declared order. A `Json` converted to it keeps its ascending
// keys, so a value built freely reads the same in either form.
using OrderedJson = nlohmann::ordered_json;

}  // namespace lumivane
