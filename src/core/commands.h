// The page's three commands, by name: how their arguments are read, where
// they run and how their outcome is answered.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "host/host.h"

namespace tarn {

// Handles one page call. Returns false, leaving the call untouched, when the
// name is none of "release_info", "install" and "open_app"; the host then
// answers it. Otherwise the call is answered exactly once: open_app here on
// the calling (UI) thread, the other two from a task started on `runner`.
bool dispatch_command(host::Call& call, host::TaskRunner& runner);

// Reads the boolean argument `key` of `command` from a call's payload. The
// error is the whole "invalid args …" text the page receives.
Result<bool> read_bool_arg(const std::variant<nlohmann::json, host::RawBody>& payload,
                           const std::string& command, const std::string& key);

// A JSON value described the way argument errors name it: string "yes",
// integer `1`, boolean `true`, floating point `1.5`, null, sequence, map.
std::string describe_json_value(const nlohmann::json& value);

// Text as a JSON string, with invalid UTF-8 replaced.
std::string json_string(const std::string& text);

}  // namespace tarn
