// --json: what a command prints for scripts. Every line on stdout is one JSON
// object: progress events while the command runs ("type": "progress",
// "message", "gauge", ...), then one "type": "result" object at the end.
#pragma once

#include "base/json_text.h"

namespace kr29::cli {

using kr29::JsonArray;
using kr29::JsonObject;
using kr29::JsonString;

// Writes one object as a line on stdout.
void PrintJsonLine(const JsonObject& object);

}  // namespace kr29::cli
