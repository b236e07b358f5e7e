/*
 * Builds sessions, keeps them by id and carries each command to the app's agent as one line over a
 * socket. Creating one turns the request body into capabilities, reserves a place, launches an app
 * or takes the given socket, asks for a ping, and only then registers the session where find can
 * see it. Commands then go through send, while agent ids and references are traded through two
 * maps over one list ordered by use. The server's lock_ may be held while a session's state_ is
 * taken, never the other way round. Sessions are shared pointers, and the last one dropped stops
 * the app.
 */
#include "webdriver/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"

namespace {

using J = nlohmann::json;

// Seconds, like the two below. The launch runs without lock_ held, so a slow start does not hold
// up other sessions.
constexpr double kLaunchWait = 30;  // a loaded machine (a sanitizer build) starts the app slowly
constexpr double kPingWait = 10;
constexpr double kStopWait = 5;

// The limit counts bytes of the text kept; the ellipsis comes on top of it.
std::string cut(const std::string& text, size_t max = 120) {
  return text.size() <= max ? text : text.substr(0, max) + "…";
}

// The device as the agent's "ping" reply gives it, or none when the reply is no agent's.
std::optional<QBWDDevice> deviceOf(const J& ping) {
  // A reply that did not parse is a discarded value, which is no object, so it ends here too.
  if (!ping.is_object() || ping.value("ok", false) != true) return std::nullopt;
  QBWDDevice d;
  if (auto display = ping.find("display"); display != ping.end() && display->is_object()) {
    d.scale = display->value("scale", 1.0);
    d.widthPx = display->value("width", 0.0);
    d.heightPx = display->value("height", 0.0);
  }
  // A zero or negative scale becomes 1, the same as when the reply has no display.
  if (!(d.scale > 0)) d.scale = 1;
  d.pid = ping.value("pid", 0LL);
  d.bundle = ping.value("bundle", std::string());
  return d;
}

// The last kilobyte of a file, or empty.
std::string tailOf(const std::string& path) {
  // Opening at the end makes tellg give the size: of 5000 bytes, reading starts at 3976 and takes
  // the last 1024.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::streamoff size = in.tellg();
  std::streamoff from = size > 1024 ? size - 1024 : 0;
  in.seekg(from);
  std::string text(static_cast<size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// An empty name is a session on an app that was already running: it has no directory. Errors are
// dropped because the destructor comes through here and has nobody to tell.
void removeDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

// The standard key is tried first and wins when both are present; a value that is not a string is
// passed over.
std::optional<std::string> QBWDReferenceIn(const J& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {kQBWDElementKey, "ELEMENT"})
    if (auto it = value.find(key); it != value.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Four 32-bit words from the random source fill the 16 bytes, one byte for each 8 bits.
std::string QBWDRandomId() {
  std::random_device source;
  unsigned char bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    unsigned int word = source();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  // The upper half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
  // 0x4B, and 0xFF into 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // the form of a random UUID
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 digits, 4 hyphens and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// ---- one session

QBWDSession::QBWDSession(std::string id, std::string socket, QBWDCapabilities capabilities, QBWDDevice device,
                         std::optional<QBLaunchedApp> launched, std::string dir)
    : timeouts(capabilities.timeouts),
      id_(std::move(id)),
      socket_(std::move(socket)),
      capabilities_(std::move(capabilities)),
      device_(device),
      launched_(std::move(launched)),
      dir_(std::move(dir)),
      lastUsed_(Clock::now()) {}

// Covers sessions dropped without an explicit end, such as one whose ping failed in create; after
// an explicit end it does nothing.
QBWDSession::~QBWDSession() { end(); }

std::optional<pid_t> QBWDSession::appPid() const {
  if (!launched_) return std::nullopt;
  return launched_->pid;
}

// Looks without waiting. A child can be reaped only once, so the status is kept for later calls
// and tells end() that no process is left to stop. A session that launched nothing always gives an
// empty text.
std::string QBWDSession::appEnd() {
  std::lock_guard g(state_);
  if (!launched_) return "";
  if (!exitStatus_) {
    int status = 0;
    if (::waitpid(launched_->pid, &status, WNOHANG) == launched_->pid) exitStatus_ = status;
  }
  if (!exitStatus_) return "";
  return "the app " + capabilities_.app.value_or("") + " " + QBDescribeStatus(*exitStatus_);
}

std::variant<J, QBWDError> QBWDSession::send(const std::string& line, double timeoutSeconds) {
  // A break inside the line would end the command early and leave the rest to be read as another
  // one.
  if (line.find_first_of("\r\n") != std::string::npos)
    return QBWDInvalidArgument("'" + cut(line) + "' holds a line break, and the agent takes one line a command");
  QBSendResult sent = QBSendCommand(socket_, line, timeoutSeconds);
  if (sent.status == QBSendStatus::replied) {
    // Parsing without exceptions: bad JSON comes back as a discarded value and is reported as an
    // error.
    J reply = J::parse(sent.reply, nullptr, false);
    if (reply.is_discarded()) return QBWDUnknownError("the agent's reply is not JSON: " + cut(sent.reply, 200));
    return reply;
  }
  // Asked before the timeout is looked at, so an app that died while the command waited is
  // reported as ended rather than as slow.
  if (std::string gone = appEnd(); !gone.empty())
    return QBWDUnknownError(gone + "; nothing more can be done in this session: end it and start another");
  if (sent.status == QBSendStatus::timedOut)
    return QBWDError{"timeout", "the agent did not answer '" + cut(line) + "' within " + QBSecondsText(timeoutSeconds) +
                                    " s; the app may be frozen, or the command may still be running"};
  return QBWDUnknownError(sent.error);
}

// A known id moves to the back of the list as the most recently used. splice keeps iterators
// valid, so both maps still point at the right entry.
std::string QBWDSession::referenceFor(const std::string& agentId) {
  if (auto it = byAgentId_.find(agentId); it != byAgentId_.end()) {
    elements_.splice(elements_.end(), elements_, it->second);
    return it->second->first;
  }
  // At the bound the front entry, the one longest unused, goes. Both maps are cleared before the
  // list, since their keys are read from that entry. If its agent id turns up again, it gets a new
  // reference.
  if (elements_.size() >= kMaxElements) {
    byReference_.erase(elements_.front().first);
    byAgentId_.erase(elements_.front().second);
    elements_.pop_front();
  }
  std::string reference = QBWDRandomId();
  auto at = elements_.insert(elements_.end(), {reference, agentId});
  byReference_[reference] = at;
  byAgentId_[agentId] = at;
  return reference;
}

// Resolving a reference counts as use as well, so those a client keeps working with are not the
// first to be dropped.
std::optional<std::string> QBWDSession::agentIdOf(const std::string& reference) {
  auto it = byReference_.find(reference);
  if (it == byReference_.end()) return std::nullopt;
  elements_.splice(elements_.end(), elements_, it->second);
  return it->second->second;
}

QBWDSession::Clock::time_point QBWDSession::lastUsed() const {
  std::lock_guard g(state_);
  return lastUsed_;
}

void QBWDSession::touch() {
  std::lock_guard g(state_);
  lastUsed_ = Clock::now();
}

// state_ is held to the end, so a second caller waits for the first to finish and then returns at
// once. A call to lastUsed or touch waits as well.
void QBWDSession::end() {
  std::lock_guard g(state_);
  if (ended_) return;
  ended_ = true;
  // Once the app has been reaped its pid may belong to another process, so no signal is sent.
  if (launched_ && !exitStatus_) {
    const pid_t pid = launched_->pid;
    std::string error;
    // The negative pid addresses the whole process group, which relies on the app leading a group
    // of its own.
    if (!QBStop(socket_, kStopWait, &error) && QBAppRunning(pid, launched_->start)) ::kill(-pid, SIGKILL);
    // The app is this process's child: reap it, within a bound for one that will not die.
    for (int tries = 0; tries < 100; ++tries) {
      int status = 0;
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) exitStatus_ = status;
      // Zero means still running, and the loop goes on; the pid or an error ends it. 100 rounds of
      // 50 ms make about 5 seconds.
      if (got != 0) break;
      ::poll(nullptr, 0, 50);
    }
  }
  // Last, because the app may use its home and socket in there until it is gone.
  removeDir(dir_);
}

// ---- the sessions of a server

std::variant<std::shared_ptr<QBWDSession>, QBWDError> QBWDSessions::create(const J& body) {
  // Judged before any place is reserved, so a bad body costs nothing.
  auto processed = QBWDProcessCapabilities(body);
  if (auto* error = std::get_if<QBWDError>(&processed)) return *error;
  QBWDCapabilities caps = std::get<QBWDCapabilities>(std::move(processed));
  {
    std::lock_guard g(lock_);
    if (closed_) return QBWDError{"session not created", "the server is shutting down"};
    // Sessions still starting count too: with 14 registered and 2 launching, the next is refused.
    // Otherwise several slow launches could pass the check together.
    if (sessions_.size() + starting_ >= kMaxSessions)
      return QBWDError{"session not created", std::to_string(sessions_.size() + starting_) +
                                                  " sessions run already, and this server runs at most " +
                                                  std::to_string(kMaxSessions) + "; end one first"};
    ++starting_;
  }
  // Gives the place back on every return. It takes lock_ itself, so it must be destroyed after the
  // guard at the end of this function; being declared earlier ensures that.
  struct Unreserve {
    QBWDSessions* self;
    ~Unreserve() {
      std::lock_guard g(self->lock_);
      --self->starting_;
    }
  } unreserve{this};

  std::string socket, dir;
  std::optional<QBLaunchedApp> launched;
  if (caps.app) {
    std::string error;
    auto made = QBMakeRunDirectory("wd", &error);
    if (!made) return QBWDError{"session not created", error};
    dir = *made;
    socket = dir + "/agent.sock";
    const std::string home = dir + "/home";
    if (::mkdir(home.c_str(), 0700) != 0) {
      std::string why = std::strerror(errno);
      // Until the session object exists, each failing return has to remove the directory itself.
      removeDir(dir);
      return QBWDError{"session not created", "cannot make the app's home in " + dir + ": " + why};
    }
    QBLaunchRequest request;
    request.app = {*caps.app};
    request.app.insert(request.app.end(), caps.args.begin(), caps.args.end());
    request.socket = socket;
    request.home = home;
    request.env = caps.env;
    request.waitSeconds = kLaunchWait;
    request.searchPath = false;
    request.endWithLauncher = true;
    launched = QBLaunch(request, &error);
    if (!launched) {
      // The directory goes, and its log with it: what the app said comes along in the message.
      std::string said = tailOf(socket + ".log");
      removeDir(dir);
      return QBWDError{"session not created", *caps.app + " could not be started with the agent: " + error +
                                                  (said.empty() ? "" : "; its last output: " + said)};
    }
  } else {
    // Relies on the processed capabilities holding a socket when they hold no app. Nothing is
    // launched here, so ending such a session leaves the app running.
    socket = *caps.socket;
  }
  // From here on the session owns the app and the directory: dropping it ends both.
  auto session = std::make_shared<QBWDSession>(QBWDRandomId(), socket, caps, QBWDDevice{}, launched, dir);
  QBSendResult ping = QBSendCommand(socket, "ping", kPingWait);
  std::optional<QBWDDevice> device;
  if (ping.status == QBSendStatus::replied) device = deviceOf(J::parse(ping.reply, nullptr, false));
  if (!device)
    return QBWDError{"session not created",
                     ping.status == QBSendStatus::replied
                         ? "what answers at " + socket + " is no agent: its ping reply was " + cut(ping.reply, 200)
                         : "no agent answers at " + socket + ": " + ping.error};
  session->device_ = *device;
  std::lock_guard g(lock_);
  // Asked again because closeAll may have run during the launch, and a session added now would be
  // missed by it. The guard is released before the session is dropped, so the app is not stopped
  // under lock_.
  if (closed_) return QBWDError{"session not created", "the server is shutting down"};
  sessions_[session->id()] = session;
  return session;
}

// The shared pointer keeps the session alive for its caller even if another thread removes it
// meanwhile.
std::shared_ptr<QBWDSession> QBWDSessions::find(const std::string& id) {
  std::lock_guard g(lock_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// Ending is left to the caller, since it can take seconds and would block every other lookup under
// lock_.
std::shared_ptr<QBWDSession> QBWDSessions::remove(const std::string& id) {
  std::lock_guard g(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto session = it->second;
  sessions_.erase(it);
  return session;
}

std::vector<std::shared_ptr<QBWDSession>> QBWDSessions::removeIdle() {
  std::vector<std::shared_ptr<QBWDSession>> idle;
  const auto now = QBWDSession::Clock::now();
  std::lock_guard g(lock_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // In seconds; zero or less turns the idle limit off.
    double limit = it->second->capabilities().newCommandTimeout;
    bool quiet = limit > 0 && std::chrono::duration<double>(now - it->second->lastUsed()).count() > limit;
    // A command still running is no idleness, however long it takes.
    if (quiet && it->second->commandLock().try_lock()) it->second->commandLock().unlock();
    else quiet = false;
    if (quiet) {
      idle.push_back(it->second);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return idle;
}

// Closing and emptying share one lock, so a session being created is either in this list or
// refused by create.
std::vector<std::shared_ptr<QBWDSession>> QBWDSessions::closeAll() {
  std::lock_guard g(lock_);
  closed_ = true;
  std::vector<std::shared_ptr<QBWDSession>> all;
  for (auto& [id, session] : sessions_) all.push_back(session);
  sessions_.clear();
  return all;
}

// Registered sessions only; those still starting are not counted.
size_t QBWDSessions::count() {
  std::lock_guard g(lock_);
  return sessions_.size();
}
