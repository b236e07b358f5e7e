/*
 * Gives the network tests their surroundings: a certificate and home directory settled once per
 * process, loopback servers with probe routes, and a bridge to the agent's fixture command. Setup
 * is built during static initialization and publishes its paths through environment variables. A
 * test sends a request with load(), which turns the outcome into a Result, and then reads the
 * agent's account of the same traffic. Sequence numbers join the two: take seen() first, and
 * logSince() or sentSince() returns what followed. Tests that need a fresh process use runChild()
 * or startChild(), which set QB_NET_CHILD so that Setup accepts the paths it is given.
 */
#include "net_support.h"

#include "core/hooks.h"
#include "net/fixtures.h"
#include "net/install.h"
#include "platform/core_seam.h"
#include "support/child_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace nettest {

namespace {

std::string makeDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer and not a
  // literal.
  char* p = mkdtemp(tmpl.data());
  return p ? std::string(p) : std::string("/tmp");
}

// Declared ahead because the constructor below registers an exit handler that calls setup().
struct Setup;
Setup& setup();

struct Setup {
  std::string certDir;
  qbdemo::Certificate cert;
  std::string home;
  // True for directories this process created. A child that was handed its directories leaves
  // these false, so its exit does not delete what the parent still uses.
  bool ownCert = false, ownHome = false;
  Setup() {
    // A child uses the certificate and the home its parent gave it.
    bool child = std::getenv("QB_NET_CHILD") != nullptr;
    const char* roots = std::getenv("SIM_CA_FILE");
    if (child && roots) {
      cert.certPath = roots;
      // The key is expected beside the certificate under a fixed name: /tmp/c/cert.pem gives
      // /tmp/c/key.pem.
      cert.keyPath = std::filesystem::path(roots).parent_path().string() + "/key.pem";
    } else {
      certDir = makeDir("qbnet-cert");
      cert = qbdemo::makeCertificate(certDir);
      ownCert = true;
      // Before any request: the transport reads the device's roots once.
      setenv("SIM_CA_FILE", cert.certPath.c_str(), 1);
    }
    const char* given = std::getenv("QUOBEL_SIM_HOME");
    if (child && given) {
      home = given;
    } else {
      home = makeDir("qbnet-home");
      ownHome = true;
      // The last argument replaces a home set from outside, since only a child keeps the one it
      // finds.
      setenv("QUOBEL_SIM_HOME", home.c_str(), 1);
    }
    // Calling setup() here is not re-entrant: the handler runs at exit, long after construction
    // has ended. It captures nothing because atexit takes a plain function.
    std::atexit([] { setup().remove(); });
  }
  void remove() {
    std::error_code ec;
    // The error_code overload does not throw on a failed delete; an exception leaving an exit
    // handler would terminate the process.
    if (ownCert) std::filesystem::remove_all(certDir, ec);
    if (ownHome) std::filesystem::remove_all(home, ec);
  }
};

Setup& setup() {
  // Allocated and never deleted, so references to it stay good while other statics are destroyed
  // and the exit handler runs.
  static Setup* s = new Setup();
  return *s;
}

// Made while the test binary starts, before any test sends a request.
[[maybe_unused]] const Setup& gEarly = setup();

}  // namespace

const qbdemo::Certificate& trustedCertificate() { return setup().cert; }
const std::string& homeDirectory() { return setup().home; }

// A null certificate selects the plain server. Some handlers capture this, so they must not
// outlive the object.
Server::Server(bool tls) : server_(tls ? &setup().cert : nullptr) {
  httplib::Server& s = server_.routes();
  // Set high so that a long run of requests on one connection is not cut off by the server.
  s.set_keep_alive_max_count(100000);
  // 64 << 20 is 67108864 bytes; httplib refuses a larger request body.
  s.set_payload_max_length(size_t(64) << 20);
  qbdemo::addDemoRoutes(s);
  s.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo-Method", req.method);
    // The length counts the bytes that arrived, not what a Content-Length header claimed.
    res.set_header("X-Echo-Length", std::to_string(req.body.size()));
    res.set_header("X-Echo-Type", req.get_header_value("Content-Type"));
    res.set_header("X-Echo-Chunked", req.get_header_value("Transfer-Encoding") == "chunked" ? "1" : "0");
    res.set_header("X-Echo-Header", req.get_header_value("X-Probe"));
    res.set_content(req.body, "application/octet-stream");
  };
  // Counts an upload as it arrives (counted() sees it before the end) and
  // answers with its length; nothing is kept.
  s.Put("/count", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& content) {
    int64_t n = 0;
    // Returning true asks for the next piece; false would make httplib stop reading. n covers this
    // request alone, while counted_ adds up across requests and threads.
    content([&](const char*, size_t length) {
      n += int64_t(length);
      counted_ += int64_t(length);
      return true;
    });
    res.set_content(std::to_string(n), "text/plain");
  });
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Patch("/echo", echo);
  s.Delete("/echo", echo);
  s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // 204 and 304 carry no body; sending one would corrupt the connection.
    if (res.status != 204 && res.status != 304) res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("code"));
    res.set_header("Location", req.get_param_value("to"));
    res.set_content("moved", "text/plain");
  };
  s.Get("/redirect", redirect);
  // Served for POST as well, so a test can point "to" at /echo and learn from X-Echo-Method which
  // method followed the redirect.
  s.Post("/redirect", redirect);
  s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/loop");
  });
  s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
  s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  s.Get("/json-big", [](const httplib::Request& req, httplib::Response& res) {
    size_t n = std::stoul(req.get_param_value("n"));
    // The frame around the padding takes 10 bytes, 8 before and 2 after, so n=100 gets 90 p's. n
    // must be at least 10, because the unsigned subtraction would wrap.
    std::string body = "{\"pad\":\"" + std::string(n - 10, 'p') + "\"}";
    res.set_content(body, "application/json");
  });
  s.Get("/raw-gzip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(qbdemo::gzipped(qbdemo::contactsJSON()), "application/octet-stream");
  });
  s.Get("/bad-gzip", [](const httplib::Request&, httplib::Response& res) {
    qbdemo::sendEncoded(res, "this is not gzip at all", "application/json", "gzip");
  });
  s.Get("/cut-gzip", [](const httplib::Request&, httplib::Response& res) {
    std::string whole = qbdemo::gzipped(std::string(50000, 'z') + "end");
    // The first half still begins with a proper gzip header, so a decoder starts normally and then
    // runs out of input.
    qbdemo::sendEncoded(res, whole.substr(0, whole.size() / 2), "application/json", "gzip");
  });
  // /shaped?enc=E&shape=S: a body in encoding E (gzip, deflate, raw-deflate, br)
  // that is whole, cut by one byte, followed by junk, or two streams in a row.
  s.Get("/shaped", [](const httplib::Request& req, httplib::Response& res) {
    std::string enc = req.get_param_value("enc"), shape = req.get_param_value("shape");
    std::string text = std::string(40000, 'k') + "end";
    // The numbers are zlib window bits: 15 adds the zlib wrapper, -15 leaves it out. A name that
    // matches none of the three falls through to raw deflate.
    auto encode = [&](const std::string& t) {
      return enc == "gzip"      ? qbdemo::gzipped(t)
             : enc == "deflate" ? qbdemo::deflated(t, 15)
             : enc == "br"      ? qbdemo::brotliCompressed(t)
                                : qbdemo::deflated(t, -15);
    };
    std::string body = encode(text);
    if (shape == "cut") body.pop_back();
    if (shape == "junk") body += "junk";
    if (shape == "twice") body += encode("more");
    // Both deflate forms go out labelled "deflate", so the header does not tell a client which one
    // it got.
    qbdemo::sendEncoded(res, body, "text/plain", enc == "raw-deflate" ? "deflate" : enc.c_str());
  });
  s.Get("/image", [](const httplib::Request&, httplib::Response& res) { res.set_content(qbdemo::avatarPNG(), "image/png"); });
  s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock g(lock_);
    waiting_++;
    cv_.notify_all();
    // The wait gives up the lock while it sleeps, so other /slow requests and release() can get
    // in. Nothing resets released_, so after one release() later requests answer at once.
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return released_; });
    waiting_--;
    res.set_content("slow", "text/plain");
  });
  // Started last, so that the first request finds the routes registered.
  server_.start();
}

Server::~Server() {
  // Wakes held /slow handlers first, so that stopping need not sit out their 10 seconds.
  release();
  // Stopped here because lock_ and cv_ are declared after server_ and would be destroyed before
  // it, while handlers could still use them.
  server_.stop();
}

void Server::release() {
  std::lock_guard g(lock_);
  // Changed under the lock so that the wake-up cannot fall between a waiter's check of the flag
  // and its sleep.
  released_ = true;
  cv_.notify_all();
}

int Server::slowWaiting() const {
  std::lock_guard g(lock_);
  return waiting_;
}

Server& plain() {
  static Server* s = new Server(false);  // shared by the binary's tests
  return *s;
}

Server& secure() {
  static Server* s = new Server(true);
  return *s;
}

int64_t Result::status() const {
  // 0 marks a response that is not an HTTP one, and cannot be confused with a real status.
  return sim::isKindOf(response, "NSHTTPURLResponse") ? sim::send(response, "statusCode").asInt() : 0;
}

std::string Result::header(const std::string& name) const {
  if (!sim::isKindOf(response, "NSHTTPURLResponse")) return {};
  return sim::send(response, "valueForHTTPHeaderField:", {name}).asString();
}

int64_t Result::errorCode() const { return error ? sim::send(error, "code").asInt() : 0; }
std::string Result::errorDomain() const { return error ? sim::send(error, "domain").asString() : std::string(); }

std::optional<Result> load(const sim::Id& session, const sim::Id& request, double seconds) {
  auto r = sim::loadSynchronously(session, request, seconds);
  // None means that the load did not complete; a load that completed with a failure returns a
  // Result with error set.
  if (!r) return std::nullopt;
  Result out;
  out.body = sim::dataBytes(r->data);
  out.response = r->response;
  out.error = r->error;
  return out;
}

sim::Id session(const std::vector<std::string>& protocolClasses, const sim::Id& delegate) {
  using sim::send;
  sim::Id config = send(sim::classObject(sim::classNamed("NSURLSessionConfiguration")), "ephemeralSessionConfiguration")
                       .asObject();
  sim::List classes;
  for (const auto& name : protocolClasses) classes.push_back(sim::classObject(sim::classNamed(name)));
  // Set even when the list is empty, which leaves the session with no protocol classes from its
  // configuration.
  send(config, "setProtocolClasses:", {sim::Value(classes)});
  return sim::makeSession(config, delegate);
}

bool inChild() { return std::getenv("QB_NET_CHILD") != nullptr; }

// The exit code has meaning only after a normal exit, so a child killed by a signal counts as
// failed.
bool ChildRun::passed() const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

pid_t startChild(const std::string& filter, std::map<std::string, std::string> env, const std::string& outputPath) {
  // Written into the function's own copy of env. No home is added here, unlike in runChild(), so a
  // caller who wants a particular one passes it.
  env["QB_NET_CHILD"] = "1";
  return qbtest::spawnSelf(filter, {"QUOBEL_AGENT_SOCKET"}, env, outputPath);
}

ChildRun runChild(const std::string& filter, std::map<std::string, std::string> env, double seconds) {
  // Lives until the function returns, so the directory is there for as long as the child is waited
  // for.
  qbtest::TempDir home;
  if (!env.count("QUOBEL_SIM_HOME")) env["QUOBEL_SIM_HOME"] = home.path;
  env["QB_NET_CHILD"] = "1";
  qbtest::SelfRun r = qbtest::runSelf(filter, {"QUOBEL_AGENT_SOCKET"}, env, seconds);
  return {r.finished, r.status, std::move(r.output)};
}

QBJson fixture(const std::string& rest) { return QBFixtureCommand(" " + rest); }
std::string pid() { return std::to_string(QBProcessId()); }
// With nothing after it, the command returns the general state, whose "seen" counter is the
// starting point for logSince() and sentSince().
int64_t seen() { return fixture("")["seen"].get<int64_t>(); }
QBJson logSince(int64_t seq) { return fixture("log since " + std::to_string(seq) + " " + pid())["requests"]; }
QBJson sentSince(int64_t seq) { return fixture("bodies " + std::to_string(seq) + " " + pid())["entries"]; }

void CleanNetwork::SetUp() {
  QBNetworkInstall();
  fixture("clear");
  fixture("patch clear");
  // Read last, so that start_ marks the moment when the rules and patches are already gone.
  start_ = seen();
}

void CleanNetwork::TearDown() {
  // Runs after a failed test too, so its patches do not reach the next one in this process.
  fixture("clear");
  fixture("patch clear");
}

int64_t hook(const std::string& key) {
  auto hooks = QBHooks();
  auto it = hooks.find(key);
  return it == hooks.end() ? 0 : it->second;
}

std::map<std::string, std::string> headersOf(const sim::Id& response) {
  std::map<std::string, std::string> out;
  // Kept in a named value because a range-for would not keep alive a temporary that asDict() is
  // called on.
  sim::Value fields = sim::send(response, "allHeaderFields");
  for (const auto& [k, v] : fields.asDict()) out[k] = v.asString();
  return out;
}

int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still zero here, so the system picks a free one and getsockname reads it back. The
  // socket never listens.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

void Latch::open() {
  std::lock_guard g(lock_);
  open_ = true;
  cv_.notify_all();
}

bool Latch::wait(double seconds) {
  std::unique_lock g(lock_);
  // The predicate is checked before sleeping, so a latch opened earlier returns true at once, and
  // a stray wake-up does not end the wait. On timeout the result is the flag's value.
  return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return open_; });
}

bool Latch::isOpen() const {
  std::lock_guard g(lock_);
  return open_;
}

}  // namespace nettest
