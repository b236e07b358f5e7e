// Shared pieces of the network tests: the loopback servers with their test
// routes, the device's trusted certificate, and waiting for completions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "loopback.h"
#include "sim/runtime.h"
#include "sim/url.h"
#include "support/agent_process.h"

namespace nettest {

// The certificate the stand-in device trusts (SIM_CA_FILE), made before the
// first test, and the process's home directory (QUOBEL_SIM_HOME).
const qbdemo::Certificate& trustedCertificate();
const std::string& homeDirectory();

// Test routes, besides the demo feed:
//   /hello             "hello" as text/plain
//   PUT /count         the length of the upload, counted as it arrives
//   /echo              the request body back as application/octet-stream, with
//                      X-Echo-Method, X-Echo-Length, X-Echo-Type, X-Echo-Chunked
//                      and X-Echo-Header (the value of X-Probe)
//   /status/N          status N with the body "status N" (none for 204, 304)
//   /redirect?code=C&to=PATH   a redirect of code C to PATH
//   /loop              redirects to itself
//   /big?n=N, /bytes/N N bytes of 'x' as text/plain
//   /json-big?n=N      a JSON body of exactly N bytes
//   /raw-gzip          gzip bytes as application/octet-stream, no encoding
//   /bad-gzip          "Content-Encoding: gzip" over bytes that are not gzip
//   /cut-gzip          "Content-Encoding: gzip" over half of a gzip body
//   /slow              answers once release() is called (or after 10 s)
//   /image?...         a PNG as image/png
//   /shaped?enc=E&shape=S  40003 bytes of text encoded with E (gzip, deflate,
//                      raw-deflate, br), whole or with shape cut, junk or twice
class Server {
 public:
  explicit Server(bool tls = false);
  ~Server();
  std::string url(const std::string& path) const { return server_.base() + path; }
  int port() const { return server_.port(); }
  void release();  // lets every waiting /slow answer
  int slowWaiting() const;
  int64_t counted() const { return counted_; }  // bytes /count has received, by all requests

 private:
  qbdemo::LoopbackServer server_;
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool released_ = false;
  int waiting_ = 0;
  std::atomic<int64_t> counted_{0};
};

// One shared plain and one TLS server for the whole test binary.
Server& plain();
Server& secure();

// What a completion handler received.
struct Result {
  std::optional<std::string> body;  // none when data was nil
  sim::Id response;
  sim::Id error;
  int64_t status() const;
  std::string header(const std::string& name) const;
  int64_t errorCode() const;
  std::string errorDomain() const;
};

// Runs a data task with a completion handler on the session and waits for
// it (10 s at most; none when it did not complete).
std::optional<Result> load(const sim::Id& session, const sim::Id& request, double seconds = 10);
// A session of its own on an ephemeral configuration with the given
// protocol classes (class names), made past the agent's replacement of the
// session maker: the stand-in alone.
sim::Id session(const std::vector<std::string>& protocolClasses = {}, const sim::Id& delegate = nullptr);

// Tests of start-up and of process-wide modes run in a child: this test
// binary again, with QB_NET_CHILD=1, only the tests matching the filter,
// and the given environment (QUOBEL_SIM_HOME defaults to a fresh home).
// Child tests skip themselves outside a child.
bool inChild();
struct ChildRun {
  bool finished = false;  // ended within the time
  int status = -1;        // wait status
  std::string output;
  bool passed() const;
};
ChildRun runChild(const std::string& filter, std::map<std::string, std::string> env, double seconds = 60);
// Starts a child without waiting; output goes to outputPath.
pid_t startChild(const std::string& filter, std::map<std::string, std::string> env, const std::string& outputPath);

// The agent's side: "fixture" followed by rest, the process id as text,
// the requests seen so far, a hook counter (0 when absent).
QBJson fixture(const std::string& rest);
std::string pid();
int64_t seen();
int64_t hook(const std::string& key);
// The log entries and sent records after seq, of this process.
QBJson logSince(int64_t seq);
QBJson sentSince(int64_t seq);

// A test that starts with the interception installed, no rules and no
// patches, and knows how many requests were seen before it (start_).
class CleanNetwork : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  int64_t start_ = 0;
};
// A response's header fields.
std::map<std::string, std::string> headersOf(const sim::Id& response);

// A loopback port that nobody listens on.
int closedPort();

// Waits on a flag with a bound.
class Latch {
 public:
  void open();
  bool wait(double seconds);
  bool isOpen() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace nettest
