/*
 * Runs the inspector from the option checks to the exit status. The main thread draws a random
 * token, starts an app of its own or pings the one at the socket, serves HTTP from a second thread
 * and then sleeps until a stop signal. A request first passes the pre-routing handler, which
 * checks its headers, its token and its declared length; what remains of the path after the token
 * goes to the routes, whose reply is written with one fixed set of headers. The app's end is
 * shared between the server's threads, which ask what became of it, and the main thread, which
 * ends it, so a lock guards it.
 */
#include "inspect/inspector.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <iostream>
#include <thread>

#include "client.h"
#include "http/bounded_server.h"
#include "inspect/routes.h"
#include "launcher.h"
#include "webdriver/server.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr size_t kThreads = 8;  // a page asks for a reading, a picture and the network log at once
// Eight connections are served at a time and up to 64 more wait in the pool's queue; past that,
// accepting pauses.
constexpr size_t kQueued = 64;
constexpr double kLaunchWait = 20;
constexpr double kStopWait = 5;

// 128 random bits as hex: the page's address cannot be guessed by another local user's browser.
std::optional<std::string> newToken() {
  // 16 bytes become 32 hex digits. getrandom may return fewer bytes than asked for, so the loop
  // continues from what it has got.
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // errno still holds the failed call's reason here, and the caller puts it into its sentence.
    if (n <= 0) return std::nullopt;
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares all of both, so that the time taken does not tell how much of a guess was right.
bool sameToken(const std::string& given, const std::string& token) {
  // A difference in length is noted before the loop, which runs over the token's length alone: a
  // guess that is the token plus more characters would match at each index and is refused by this
  // first value.
  unsigned char differ = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  return differ == 0;
}

// Refusals and answers both pass through here, so that they carry the same headers.
void write(httplib::Response& res, const QBInspectReply& reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  // The token is part of the page's path, so a Referer header would carry it to wherever a link
  // leads.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  // Nothing of the page comes from elsewhere, and nothing of it runs inline.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
                 "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  res.set_content(reply.body, reply.type);
}

void refuse(httplib::Response& res, int status, const std::string& sentence) { write(res, QBInspectError(status, sentence)); }

std::string tooLong() {
  return "the body is longer than " + std::to_string(QBInspectRoutes::kMaxBody / 1024) + " KiB; nothing was done";
}

// The app the inspector started, ended with it.
class OwnApp {
 public:
  // Covers the early returns of QBInspectServe; after an explicit end() it finds nothing left to
  // do.
  ~OwnApp() { end(); }

  // Launches the app in a directory of its own; the error is one sentence.
  bool start(const std::vector<std::string>& app, std::string* error) {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/quobel-inspect-XXXXXX";
    if (!::mkdtemp(dir)) {
      *error = std::string("cannot make a directory for the app under /tmp: ") + std::strerror(errno);
      return false;
    }
    // Kept before the next step can fail, so that end() removes the directory then too.
    dir_ = dir;
    if (::mkdir((dir_ + "/home").c_str(), 0700) != 0) {
      *error = "cannot make the app's home in " + dir_ + ": " + std::strerror(errno);
      return false;
    }
    QBLaunchRequest request;
    request.app = app;
    request.socket = dir_ + "/agent.sock";
    request.home = dir_ + "/home";
    request.waitSeconds = kLaunchWait;
    request.endWithLauncher = true;  // the main thread launches it and lives until the end
    launched_ = QBLaunch(request, error);
    // QBLaunch has left its reason in *error; this puts the app's name in front of it.
    if (!launched_) *error = app[0] + " could not be started with the agent: " + *error;
    return launched_.has_value();
  }

  std::string socket() const { return launched_ ? launched_->socket : ""; }

  // Once the app has ended by itself: what became of it, in a sentence (the inspector goes on serving).
  // Called when the agent could not be reached.
  std::optional<std::string> ended() {
    // Server threads call this while the main thread may be in end(); without the lock both could
    // wait for the same child.
    std::lock_guard hold(lock_);
    if (!launched_) return std::nullopt;
    if (!endedAs_) {
      // Asked after the agent could not be reached: a dying app drops its connections a moment before
      // it can be reaped, so its end is looked for a little while.
      int status = 0;
      pid_t got = 0;
      // At most 25 tries 20 ms apart, half a second in all, during which the lock stays held.
      // WNOHANG returns 0 while the child still runs.
      for (int tries = 0; tries < 25 && (got = ::waitpid(launched_->pid, &status, WNOHANG)) == 0; ++tries) ::usleep(20 * 1000);
      if (got != launched_->pid) return std::nullopt;
      // A child can be reaped once, so the sentence is kept: a later waitpid for this pid would
      // fail, and the next caller gets the stored text instead.
      endedAs_ = "the app (pid " + std::to_string(launched_->pid) + ") " + QBDescribeStatus(status);
    }
    return endedAs_;
  }

  // Asks the app to stop, kills it if it stays, reaps it and then removes its directory, which
  // holds the socket that the stop request needs. May be called twice.
  void end() {
    std::lock_guard hold(lock_);
    // With endedAs_ set the child is reaped and its pid may belong to another process by now, so
    // nothing is sent to it.
    if (launched_ && !endedAs_) {
      std::string ignored;
      const pid_t pid = launched_->pid;
      // The negative pid addresses the whole process group with that number, so processes the app
      // started in its group go too. The start value is checked with the pid before the kill.
      if (!QBStop(launched_->socket, kStopWait, &ignored) && QBAppRunning(pid, launched_->start)) ::kill(-pid, SIGKILL);
      // Waits up to 100 times 50 ms, 5 s in all. A result other than 0 ends the loop: the pid once
      // reaped, or -1 when there is no such child.
      for (int tries = 0; tries < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++tries) ::usleep(50 * 1000);
    }
    launched_.reset();
    if (!dir_.empty()) {
      std::error_code ignored;
      // The overload with an error code does not throw for a file that cannot be removed, which
      // matters because the destructor comes through here.
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

 private:
  std::mutex lock_;
  std::string dir_;
  std::optional<QBLaunchedApp> launched_;
  std::optional<std::string> endedAs_;  // once reaped
};

}  // namespace

// The order matters: options are checked before anything starts, signals are blocked before the
// first thread, the app or its agent answers before the port is bound, and the address is printed
// last.
int QBInspectServe(const QBInspectOptions& options) {
  auto fail = [](const std::string& why) {
    std::cerr << "quobel inspect: " << why << "\n";
    return 2;
  };
  if (options.port < 0 || options.port > 65535) return fail("--port takes 0 to 65535, not " + std::to_string(options.port));
  if (!options.app.empty() && options.socket)
    return fail("--socket names an app launched already; with -- APP the inspector starts one of its own");
  auto token = newToken();
  if (!token) return fail(std::string("cannot draw a random token: ") + std::strerror(errno));

  // Every thread started from here on leaves the stop signals to the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  // New threads inherit this mask, and sigwait needs the signals blocked: left open, one of them
  // would end the process by its default action and leave the started app and its directory
  // behind.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Declared before the routes and the server, hence destroyed after them: the routes hold a
  // callback that refers to it.
  OwnApp own;
  std::string socket = options.socket.value_or(QBDefaultSocketPath());
  if (!options.app.empty()) {
    std::string error;
    if (!own.start(options.app, &error)) return fail(error);
    socket = own.socket();
  } else if (QBSendResult ping = QBSendCommand(socket, "ping", 10); ping.status != QBSendStatus::replied) {
    return fail(ping.error + "; launch the app with the agent first (quobel launch), or give -- APP");
  }

  // The routes call this when a command got no reply, so that the page can say that the app has
  // ended. With an app launched elsewhere it returns nothing.
  QBInspectRoutes routes(socket, [&own] { return own.ended(); });
  QBBoundedServer server(QBInspectRoutes::kMaxBody, kThreads, kQueued);
  const std::string prefix = "/" + *token + "/";
  // Runs before routing. Handled ends the request with the reply written here; Unhandled lets it
  // go on to the routes.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (auto refused = QBWDRefusedRequest(req.get_header_value("Host"), req.get_header_value("Origin"),
                                          req.get_header_value("Sec-Fetch-Site"), true)) {
      refuse(res, 403, *refused);
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string& path = req.path;
    // The token is what lies between the first two slashes: in "/TOKEN/api/act" with 32 digits the
    // second slash is at 33, so 32 characters are taken from 1. "/TOKEN" without a closing slash
    // is refused.
    size_t end = path.find('/', 1);
    if (path.size() < 2 || end == std::string::npos || !sameToken(path.substr(1, end - 1), *token)) {
      refuse(res, 403, "this inspector answers only addresses with its token: open the URL that quobel inspect printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (server.declaresTooLong(req)) {
      QBBoundedServer::closeAfterReply();
      res.set_header("Connection", "close");
      refuse(res, 413, tooLong());
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    std::multimap<std::string, std::string> query(req.params.begin(), req.params.end());
    // The cut cannot run past the end: the pre-routing handler let through just paths that begin
    // with the token and its slash. A prefix of 34 characters leaves "api/reading" of
    // "/TOKEN/api/reading".
    write(res, routes.handle(req.method, req.path.substr(prefix.size()), query, req.body));
  };
  const httplib::Server::Handler handler = handle;
  // One handler takes all paths of these methods, so that a wrong method or path is answered by
  // the routes in a sentence of their own. The library gives HEAD to the Get handlers.
  for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Delete,
                     &httplib::Server::Patch, &httplib::Server::Options})
    (server.*route)(".*", handler);
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // A body means that a handler here has already put its refusal into words; an empty one marks
    // a refusal by the library itself, after which the connection is closed.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    QBBoundedServer::closeAfterReply();
    res.set_header("Connection", "close");
    refuse(res, res.status,
           res.status == 413   ? tooLong()
           : res.status == 414 ? std::string("the request's path is too long")
                               : "the request is malformed (HTTP " + std::to_string(res.status) + ")");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Turns an exception from the routes, such as one for JSON of an unexpected type, into a 500
  // with its text, so that the page still gets JSON.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
    std::string what;
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      what = std::string(": ") + e.what();
    } catch (...) {
    }
    refuse(res, 500, "the inspector failed while answering" + what);
  });

  int port = options.port;
  // The two calls report differently: this one returns the port or a negative number, the other a
  // bool, which is turned into -1 so that one check serves both.
  if (port == 0) port = server.bind_to_any_port(kHost);
  else if (!server.bind_to_port(kHost, port)) port = -1;
  if (port <= 0) return fail("cannot listen on " + std::string(kHost) + ":" + std::to_string(options.port));

  // Serving has a thread of its own because the main thread is about to block in sigwait.
  std::thread serving([&] { server.listen_after_bind(); });
  // endl flushes, so a script that reads the address through a pipe gets it at once.
  std::cout << "listening http://" << kHost << ":" << port << prefix << "\nsocket " << socket << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  server.stop();
  // The app is ended after the join, when no server thread can still be sending it a command.
  serving.join();
  own.end();
  return 0;
}

void QBInspectHelp(std::ostream& out) {
  // The default socket is looked up as the help is printed, so the text shows the path that holds
  // in this environment.
  out << "usage: quobel inspect [--port N] [--socket PATH | -- APP [ARGS...]]\n"
         "\n"
         "Serves one page on http://127.0.0.1:N/ for a person to look at the app's screen: its picture with\n"
         "every affordance's box (hover for its id, label, kind, actions and state; click for its place in\n"
         "the tree, its paint, its id candidates and the WebDriver locators that find it), buttons that tap,\n"
         "type, scroll, long press, go back, put the keyboard away and settle, and a tab with the network\n"
         "log. It prints \"listening URL\": open that URL, whose token keeps other local users' pages out.\n"
         "It serves until SIGINT, SIGTERM or SIGHUP.\n"
         "\n"
         "With -- APP, the app is started with the agent (its socket and home in a new\n"
         "/tmp/quobel-inspect-XXXXXX) and ended with the inspector; without it, the inspector reads the app\n"
         "launched already whose agent answers at the socket.\n"
         "\n"
         "options:\n"
         "  --port N       the port on 127.0.0.1 (default 8723; 0: any free port, printed)\n"
         "  --socket PATH  the agent's socket; default as for quobel (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "exit status:\n"
         "  0  a signal ended the inspector\n"
         "  2  no agent answers, the app could not be started, it could not listen, or a usage error\n";
}
