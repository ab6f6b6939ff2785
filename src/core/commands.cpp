/*
 * Routes page calls by name to the installer's actions and turns their outcomes into JSON answers
 * or error texts. open_app answers on the calling thread. release_info and install move what they
 * need into a task on the runner and answer from there. Argument errors are worded with the
 * quoting and number helpers here, e.g. "invalid args `launch` for command `install`: invalid
 * type: integer `1`, expected a boolean".
 */
#include "core/commands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/install.h"
#include "core/release_info.h"

namespace tarn {
namespace {

// A string value quoted and escaped for an error message.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A floating-point number as plain decimal digits, never in exponent form.
std::string plain_decimal(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
  // In fixed notation a double needs a few hundred characters at most (DBL_MAX has 309 integer
  // digits), so this buffer holds any finite value.
  char digits[400];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  return std::string(digits, result.ptr);
}

std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Answers a command without a result value: null, or the error's outer or
// whole chain text.
void answer_unit(host::Responder& responder, const Status& outcome, bool whole_chain) {
  if (outcome) {
    responder.resolve("null");
  } else {
    responder.reject(whole_chain ? outcome.error().chain_text() : outcome.error().outer_text());
  }
}

}  // namespace

std::string json_string(const std::string& text) {
  // Compact output without ASCII escaping; the replace handler puts U+FFFD where the UTF-8 is
  // invalid instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return "string " + quoted(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + plain_decimal(value.get<double>()) + "`";
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Binary and discarded values land here.
    default: return "unexpected value";
  }
}

Result<bool> read_bool_arg(const std::variant<nlohmann::json, host::RawBody>& payload,
                           const std::string& command, const std::string& key) {
  if (std::holds_alternative<host::RawBody>(payload)) {
    return ChainedError(invalid_args(key, command,
                                     "command " + command + " expected a value for key " + key +
                                         " but the IPC call used a bytes payload"));
  }
  const nlohmann::json& args = std::get<nlohmann::json>(payload);
  // A payload that is not an object is treated as lacking the key.
  const auto found = args.is_object() ? args.find(key) : args.end();
  if (found == args.end()) {
    return ChainedError(
        invalid_args(key, command, "command " + command + " missing required key " + key));
  }
  if (!found->is_boolean()) {
    return ChainedError(invalid_args(
        key, command, "invalid type: " + describe_json_value(*found) + ", expected a boolean"));
  }
  return found->get<bool>();
}

bool dispatch_command(host::Call& call, host::TaskRunner& runner) {
  if (call.name == "open_app") {
    // Starting a process is quick, so it runs right here on the UI thread.
    answer_unit(*call.responder, launch_app(), /*whole_chain=*/false);
    return true;
  }
  // Only the responder moves into the task; the call's other parts are not needed.
  if (call.name == "release_info") {
    // The arguments are not read: the command takes none.
    runner.spawn([responder = std::shared_ptr<host::Responder>(std::move(call.responder))] {
      Result<ReleaseInfo> info = release_info();
      if (info) {
        responder->resolve(release_info_json(*info));
      } else {
        // Only the outermost message reaches the page here, while install sends the whole chain.
        responder->reject(info.error().outer_text());
      }
    });
    return true;
  }
  if (call.name == "install") {
    // The whole call moves into shared ownership because the task needs its payload, app and
    // responder after dispatch returns.
    runner.spawn([owned = std::make_shared<host::Call>(std::move(call))] {
      Result<bool> launch = read_bool_arg(owned->payload, "install", "launch");
      if (!launch) {
        owned->responder->reject(launch.error().outer_text());
        return;
      }
      answer_unit(*owned->responder, install(*owned->app, *launch), /*whole_chain=*/true);
    });
    return true;
  }
  return false;
}

}  // namespace tarn
