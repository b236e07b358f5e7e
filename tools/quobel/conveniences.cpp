/*
 * Builds waiting, repeating and readable output on top of QBSendCommand, which makes one
 * connection per call. Both loops measure elapsed time on the steady clock from their start, so a
 * change of the system time does not shorten or stretch them. Replies are parsed without
 * exceptions, and text that is not JSON becomes a discarded value that each loop judges by its own
 * rule. The printing half writes a parsed reply as indented text, either through the JSON library
 * or through a recursive walk that adds colours.
 */
#include "conveniences.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kRetryPauseMs = 100;
constexpr int kReadyPauseMs = 50;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// poll with no descriptors just sleeps; a signal may end it early, which costs the loops here no
// more than an earlier try.
void pause(int ms) { ::poll(nullptr, 0, ms); }

// Bytes that are not valid UTF-8 are printed as the replacement character; the library's default
// would throw on them.
std::string dumpScalar(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Terminal colours: keys blue, strings green, numbers cyan, true/false/null magenta.
constexpr std::string_view kKey = "\033[34m", kString = "\033[32m", kNumber = "\033[36m", kLiteral = "\033[35m",
                           kReset = "\033[0m";

// Appends value to out. The caller has already placed the indent of the first line, so depth
// affects only the lines after it: at depth 1, members get 4 blanks and the closing bracket 2.
void putColoured(std::string& out, const Json& value, int depth) {
  const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  const std::string closing(static_cast<size_t>(depth) * 2, ' ');
  auto paint = [&](std::string_view colour, const std::string& text) {
    out.append(colour).append(text).append(kReset);
  };
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      // Wrapped in a Json string so that the key is quoted and escaped in the same way as the
      // string values.
      paint(kKey, dumpScalar(Json(it.key())));
      out += ": ";
      putColoured(out, it.value(), depth + 1);
    }
    out += "\n" + closing + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",\n";
      out += indent;
      putColoured(out, value[i], depth + 1);
    }
    out += "\n" + closing + "]";
  } else if (value.is_string()) {
    paint(kString, dumpScalar(value));
  } else if (value.is_number()) {
    paint(kNumber, dumpScalar(value));
  } else {
    paint(kLiteral, dumpScalar(value));
  }
}

}  // namespace

QBSendResult QBSendUntilOk(const std::string& path, const std::string& line, double timeoutSeconds,
                           double retrySeconds) {
  const auto start = Clock::now();
  for (;;) {
    QBSendResult result = QBSendCommand(path, line, timeoutSeconds);
    // A reply that is not JSON is no object, so its verdict is taken and it goes back to the
    // caller without another try.
    if (result.status != QBSendStatus::replied ||
        QBReplyVerdictOf(Json::parse(result.reply, nullptr, false)) != QBReplyVerdict::refused)
      return result;
    // Gives up when the pause would reach the limit: with retrySeconds 1 and 0.95 s gone, 1.05 >=
    // 1 returns the refusal. The command is sent at least once, however small the limit.
    if (secondsSince(start) + kRetryPauseMs / 1000.0 >= retrySeconds) return result;
    pause(kRetryPauseMs);
  }
}

std::string QBPrettyText(const nlohmann::ordered_json& reply, bool colour) {
  if (!colour) return reply.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  putColoured(out, reply, 0);
  return out;
}

bool QBColourOut() {
  if (const char* v = std::getenv("NO_COLOR"); v && *v) return false;
  if (const char* v = std::getenv("TERM"); v && std::strcmp(v, "dumb") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

int QBWaitReady(const std::string& path, double timeoutSeconds) {
  const auto start = Clock::now();
  std::string last;
  for (;;) {
    // Each ping may use all the time that is left, so a silent agent cannot push the wait far
    // beyond timeoutSeconds.
    double left = timeoutSeconds - secondsSince(start);
    if (left <= 0) break;
    QBSendResult ping = QBSendCommand(path, "ping", left);
    if (ping.status == QBSendStatus::replied) {
      Json reply = Json::parse(ping.reply, nullptr, false);
      if (reply.is_object() && reply.value("ok", false) == true) {
        std::cout << ping.reply << "\n" << std::flush;
        return 0;
      }
      // Cut to 200 bytes to keep the final message short when something other than an agent
      // answers.
      last = "the reply was " + ping.reply.substr(0, 200);
    } else {
      last = ping.error;
    }
    // A refused connection fails at once, so without this pause the loop would spin until the
    // deadline.
    pause(kReadyPauseMs);
  }
  std::cerr << "quobel: no agent answered \"ping\" at " << path << " within " << QBSecondsText(timeoutSeconds)
            << " s" << (last.empty() ? "" : " (last try: " + last + ")") << "\n";
  return 2;
}

void QBWaitReadyHelp(std::ostream& out) {
  out << "usage: quobel [--socket PATH] wait-ready [--timeout S]\n"
         "\n"
         "Sends \"ping\" to the agent at PATH until it answers with \"ok\": true, then prints that reply.\n"
         "\n"
         "options:\n"
         "  --timeout S    how long to keep trying (default: 30)\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "exit status:\n"
         "  0  the agent answered\n"
         "  2  it did not answer within S seconds, or a usage error\n";
}
