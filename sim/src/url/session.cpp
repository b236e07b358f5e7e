// Session configurations, sessions, tasks, URL protocol classes and their
// client.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal.h"
#include "sim/loop.h"
#include "sim/process.h"

namespace sim::url {

namespace {

// The counter is raised before it is compared, so 16 redirects are followed and the 17th ends the
// task with an error.
constexpr int kMaxRedirects = 16;
// Upper bound, 2^30 bytes, on the space reserved on the strength of an announced length alone. A
// longer body still loads; it grows past this point as its data arrives.
constexpr int64_t kReserveMax = int64_t(1) << 30;
// Ends an upload task whose file could not be read when the task was resumed.
constexpr int64_t kFileDoesNotExist = -1100;

// --- protocol classes registered with the system ---------------------------------

std::mutex& registryLock() {
  // Allocated once and not freed, so the lock is still there for threads that run on during static
  // destruction. The list below is kept the same way.
  static auto* m = new std::mutex();
  return *m;
}
std::vector<Class*>& registry() {
  static auto* r = new std::vector<Class*>();  // newest last
  return *r;
}

// Gives null for a value that is not a class object, so callers can skip or refuse it.
Class* classOfValue(const Value& v) {
  auto c = asPtr<ClassObject>(v.asObject());
  return c ? c->cls : nullptr;
}

struct ProtocolObj : Object {
  using Object::Object;
  std::mutex lock;
  Id request, cachedResponse, client;
};

// Ties one protocol instance to the load it serves. The sink is weak, so a protocol that keeps its
// client does not keep the task alive. gen is passed along with each report, and stopped cuts the
// reports off when the load is detached.
struct ClientObj : Object {
  using Object::Object;
  std::weak_ptr<LoadSink> sink;
  uint64_t gen = 0;
  // Atomic because the thread that detaches the load sets it while a protocol may be reporting
  // from another thread.
  std::atomic<bool> stopped{false};
};

// --- configurations -----------------------------------------------------------------

enum class Kind { standard, ephemeral, background };

struct ConfigObj : Object {
  using Object::Object;
  mutable std::mutex lock;
  Kind kind = Kind::standard;
  std::string identifier;
  List protocolClasses;
  Dict additionalHeaders;
  double requestTimeout = 60;
  double resourceTimeout = 604800;
};

Id makeConfig(Kind kind, std::string identifier = {}) {
  auto c = std::static_pointer_cast<ConfigObj>(cls("NSURLSessionConfiguration")->alloc());
  c->kind = kind;
  c->identifier = std::move(identifier);
  return c;
}

// Holds the source's lock while reading, so the copy cannot mix values from before and after a
// setter running on another thread.
Id copyConfig(const Id& source) {
  auto& s = as<ConfigObj>(source);
  auto c = std::static_pointer_cast<ConfigObj>(cls("NSURLSessionConfiguration")->alloc());
  std::lock_guard g(s.lock);
  c->kind = s.kind;
  c->identifier = s.identifier;
  c->protocolClasses = s.protocolClasses;
  c->additionalHeaders = s.additionalHeaders;
  c->requestTimeout = s.requestTimeout;
  c->resourceTimeout = s.resourceTimeout;
  return c;
}

// --- sessions and tasks --------------------------------------------------------------

struct SessionObj : Object {
  using Object::Object;
  std::mutex lock;
  Id config;  // the session's own copy
  Id delegate;
  Id queue;
  bool shared = false;
  bool invalidated = false;
  bool finishing = false;
  bool told = false;  // didBecomeInvalidWithError: sent
  // Tasks that have not completed yet, by identifier. A task refers back to its session, so this
  // is a reference cycle, which complete() breaks by erasing the entry. An invalidated session
  // tells its delegate once this map is empty.
  std::map<uint64_t, Id> tasks;
  uint64_t nextId = 1;
};

enum class TaskKind { data, upload, download };

// One task over all the loads it goes through: a redirect starts a new load in the same task. The
// lock guards the changing fields, since reports, delegate answers and app calls come from
// different threads. It is taken before a session's lock, because emit looks up the queue while
// holding it; code that holds a session's lock must therefore not take a task's.
struct TaskObj : Object, LoadSink {
  using Object::Object;
  std::mutex lock;
  Id session;
  TaskKind kind = TaskKind::data;
  uint64_t identifier = 0;
  Id original, current;
  std::optional<std::string> uploadBody;
  bool fromFile = false;
  std::string uploadFile;
  Value completion;
  int64_t state = kURLSessionTaskStateSuspended;
  Id response, error;
  int64_t received = 0, sent = 0, expectedReceive = -1, expectedSend = 0;
  std::string description;
  // Number of the current load. It rises when a load starts and again when one is detached, so a
  // report carrying an older number is recognised as stale and dropped.
  uint64_t gen = 0;
  Id protocol, client;
  // Handle of the running transport job; 0 when there is none.
  uint64_t transport = 0;
  int redirects = 0;
  // Collects the body for tasks with a completion handler. Delegate tasks pass each piece on and
  // leave this empty, and downloads write to the file instead.
  std::string body;
  // The body while it is one buffer handed over whole: kept, not copied.
  std::shared_ptr<const std::string> sharedBody;
  std::string filePath;
  std::FILE* file = nullptr;
  bool fileFailed = false;
  bool awaiting = false;  // a response disposition is outstanding
  // Callbacks waiting for the delegate's answer to the response, in the order they would have been
  // queued.
  std::deque<std::function<void()>> held;
  // Set once, by complete(). Later reports and cancels see it and do nothing, so a task ends a
  // single time.
  bool done = false;

  // Covers a download whose final callback did not run: the file is closed and its temporary name
  // removed. After a normal end both members are already empty.
  ~TaskObj() override {
    if (file) std::fclose(file);
    if (!filePath.empty()) ::unlink(filePath.c_str());
  }

  void loadResponse(uint64_t gen, const Id& response) override;
  void loadData(uint64_t gen, std::string bytes) override;
  void loadShared(uint64_t gen, std::shared_ptr<const std::string> bytes) override;
  void loadSent(uint64_t gen, int64_t sent, int64_t total) override;
  void loadRedirect(uint64_t gen, const Id& request, const Id& response) override;
  void loadFinished(uint64_t gen) override;
  void loadFailed(uint64_t gen, const Id& error) override;
  // The response of the load, told to the delegate. REQUIRES: lock held.
  void takeResponse(const Id& response);
};

std::shared_ptr<TaskObj> taskOf(const Id& o) { return asPtr<TaskObj>(o); }

Value callDelegate(const Id& session, const char* selector, const Args& args) {
  Id delegate;
  {
    // The delegate is copied out and the lock released before the message is sent, because the
    // delegate may call back into the session, which takes the same lock. The copy also keeps the
    // delegate alive during the call.
    auto& s = as<SessionObj>(session);
    std::lock_guard g(s.lock);
    delegate = s.delegate;
  }
  if (!delegate || !respondsTo(delegate, selector)) return {};
  return send(delegate, selector, args);
}

bool delegateAnswers(const Id& session, const char* selector) {
  auto& s = as<SessionObj>(session);
  std::lock_guard g(s.lock);
  return s.delegate && respondsTo(s.delegate, selector);
}

Id queueOf(const Id& session) {
  auto& s = as<SessionObj>(session);
  std::lock_guard g(s.lock);
  return s.queue;
}

// Queues work for the session's delegate queue, in order; held back while
// a response disposition is outstanding. REQUIRES: t.lock held.
void emit(TaskObj& t, std::function<void()> fn) {
  if (t.awaiting) {
    t.held.push_back(std::move(fn));
    return;
  }
  addOperation(queueOf(t.session), std::move(fn));
}

// Ends the current load: the protocol is told to stop on the loading
// thread, its client ignores it from now on; the transport job is cancelled.
// REQUIRES: t.lock held; acts after the lock is released.
std::function<void()> detachLoad(TaskObj& t) {
  // The references move into the returned closure while the task's lock is held, so a second
  // detach finds nothing left to stop. Raising gen in the same step makes the old load's reports
  // stale before anyone has told it to stop.
  Id protocol = std::move(t.protocol), client = std::move(t.client);
  uint64_t transport = t.transport;
  t.protocol = t.client = nullptr;
  t.transport = 0;
  t.gen++;
  // The caller runs this without the task's lock. Stopping a protocol or a transport can lead to
  // another report, and a report takes that lock.
  return [protocol, client, transport] {
    if (auto c = asPtr<ClientObj>(client)) c->stopped = true;
    if (protocol) postToLoadingThread([protocol] { send(protocol, "stopLoading"); });
    if (transport) transportCancel(transport);
  };
}

// Called wherever the last condition may have been met: after a task leaves the session and after
// an invalidation. It acts only when the session is invalidated and has no tasks left; told is set
// under the lock, so two threads arriving together still send a single notice.
void maybeTellInvalid(const Id& session) {
  auto& s = as<SessionObj>(session);
  {
    std::lock_guard g(s.lock);
    if (!s.invalidated || s.told || !s.tasks.empty()) return;
    s.told = true;
  }
  // The closure holds the session, which may have no other owner by the time the queue runs it.
  Id keep = session;
  addOperation(queueOf(session), [keep] {
    callDelegate(keep, "URLSession:didBecomeInvalidWithError:", {keep, Value()});
    auto& s = as<SessionObj>(keep);
    std::lock_guard g(s.lock);
    s.delegate = nullptr;  // a session holds its delegate until it is invalid
  });
}

std::string tempDownloadPath() {
  std::string dir = std::filesystem::temp_directory_path().string();
  std::string path = dir + "/SimURLDownload-XXXXXX";
  // mkstemp replaces the X characters in path itself and creates the file, so the name is reserved
  // at once. The descriptor is closed because writeDownload opens the file again by name.
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// REQUIRES: t.lock held.
void writeDownload(TaskObj& t, const std::string& bytes) {
  // A failure sticks: later pieces are discarded, and the error comes out when complete() looks at
  // the flag. The load itself is not interrupted here.
  if (t.fileFailed) return;
  // The file is created by the first write, so a task that receives nothing and fails leaves no
  // file behind.
  if (!t.file) {
    t.filePath = tempDownloadPath();
    t.file = t.filePath.empty() ? nullptr : std::fopen(t.filePath.c_str(), "wb");
    if (!t.file) {
      t.fileFailed = true;
      return;
    }
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), t.file) != bytes.size()) t.fileFailed = true;
}

// A load's generation that any completion may end.
constexpr uint64_t kAnyLoad = UINT64_MAX;
// Ends the task with the error (none: success). With a load's generation,
// only while that load is still the task's: a load that another answer (a
// cancel) detached meanwhile ends nothing.
void complete(const std::shared_ptr<TaskObj>& task, Id error, uint64_t load = kAnyLoad);

void cancelTask(const std::shared_ptr<TaskObj>& task) {
  Id url;
  {
    std::lock_guard g(task->lock);
    // The lock is released before complete() takes it again. If the load finishes in that gap,
    // complete() finds done set and the cancel has no effect; the success already queued stands.
    if (task->done) return;
    task->state = kURLSessionTaskStateCanceling;
    url = requestURL(task->current);
  }
  complete(task, makeURLError(kURLErrorCancelled, url));
}

// The single way out for a task. Under the lock it marks the task done, detaches the load, closes
// a download's file and emits the final callback. After the lock is released it stops the load,
// takes the task out of its session and checks whether the session may now report itself invalid.
// A null error means success.
void complete(const std::shared_ptr<TaskObj>& task, Id error, uint64_t load) {
  std::function<void()> stop;
  Id session;
  {
    std::lock_guard g(task->lock);
    // The done test and the load test sit under the same lock as the change of state, so of two
    // competing ends, such as a cancel and a finish, the first wins and the other returns here.
    if (task->done || (load != kAnyLoad && load != task->gen)) return;
    task->done = true;
    task->state = kURLSessionTaskStateCompleted;
    // A load that reported its own end has left the transport already.
    if (load != kAnyLoad) task->transport = 0;
    stop = detachLoad(*task);
    session = task->session;
    if (task->kind == TaskKind::download && !error) {
      writeDownload(*task, {});  // an empty download is an empty file
      if (task->file) {
        // Closing flushes the last buffered bytes, so a full disk may show up only now. It has to
        // happen before the callback is queued, or the app could read an incomplete file.
        if (std::fclose(task->file) != 0) task->fileFailed = true;
        task->file = nullptr;
      }
      if (task->fileFailed) error = makeURLError(kURLErrorCannotWriteToFile, requestURL(task->current));
    }
    task->error = error;
    Id self = task;
    Id response = task->response;
    Value completion = task->completion;
    // With an error the app gets no file, not even a partly written one; the callback still
    // removes it.
    std::string location = error ? std::string() : task->filePath;
    if (task->kind == TaskKind::download) {
      Id file = location.empty() ? nullptr : makeURL("file://" + location);
      auto run = [self, session, file, response, error, completion] {
        if (completion.asBlock()) {
          callBlock(completion, {file, response, error});
        } else {
          // The file is announced before the completion, so a delegate can move it away in the
          // first callback. It is removed right after the second.
          if (file) callDelegate(session, "URLSession:downloadTask:didFinishDownloadingToURL:", {session, self, file});
          callDelegate(session, "URLSession:task:didCompleteWithError:", {session, self, error});
        }
        // The file is the app's only while the callback runs.
        auto t = taskOf(self);
        std::lock_guard g(t->lock);
        if (!t->filePath.empty()) ::unlink(t->filePath.c_str());
        // Clearing the path keeps the destructor from unlinking the name a second time, when it
        // might belong to another file.
        t->filePath.clear();
      };
      emit(*task, run);
    } else if (completion.asBlock()) {
      // On an error the handler gets no data, even if part of the body had arrived. Otherwise the
      // body is moved out of whichever member holds it; done is set, so no later piece can touch
      // either.
      Id data = error                ? nullptr
                : task->sharedBody ? makeData(std::move(task->sharedBody))
                                   : makeData(std::move(task->body));
      emit(*task, [completion, data, response, error] { callBlock(completion, {data, response, error}); });
    } else {
      emit(*task, [session, self, error] {
        callDelegate(session, "URLSession:task:didCompleteWithError:", {session, self, error});
      });
    }
  }
  // From here the task's lock is free, as the stop closure needs. The session's lock is taken
  // afterwards and by itself.
  stop();
  auto& s = as<SessionObj>(session);
  {
    std::lock_guard g(s.lock);
    s.tasks.erase(task->identifier);
  }
  maybeTellInvalid(session);
}

// The request as protocol classes see it: body as a stream, with the
// configuration's additional headers.
Id requestForProtocols(const TaskObj& t, const Id& request, const Dict& additional) {
  // Works on a copy, so the task's own request keeps its body and headers as the app set them.
  Id r = copyRequest(request, "NSURLRequest");
  auto& q = as<RequestObj>(r);
  std::lock_guard g(q.lock);
  // The request's own headers win: an additional header is added only when no field of that name,
  // ignoring case, is there. The built-in transport path applies the same rule.
  for (const auto& [k, v] : additional)
    if (v.isString() && !headerValue(q.headers, k)) q.headers.emplace_back(k, v.asString());
  // An upload task's data comes before the request's HTTPBody. When neither exists, a stream
  // already set on the request is left in place.
  std::optional<std::string> body = t.uploadBody;
  if (!body)
    if (auto d = dataBytes(q.body)) body = *d;
  if (body) {
    q.stream = makeInputStream(std::move(*body));
    q.body = nullptr;
  }
  return r;
}

// Starts one load of the task, for a first resume and for a followed redirect alike. It takes a
// new generation, reads what it needs from the session and its configuration under their locks,
// and then runs the load here or on the loading thread. The load offers the request to the
// protocol classes in order and falls back to the built-in transport.
void startLoad(const std::shared_ptr<TaskObj>& task, const Id& request) {
  uint64_t gen;
  Id session;
  {
    std::lock_guard g(task->lock);
    if (task->done) return;
    // From now on reports from an earlier load of this task are stale.
    gen = ++task->gen;
    session = task->session;
  }
  auto& s = as<SessionObj>(session);
  Id config;
  bool shared;
  {
    std::lock_guard g(s.lock);
    config = s.config;
    shared = s.shared;
  }
  auto& c = as<ConfigObj>(config);
  std::vector<Class*> classes;
  Dict additional;
  double idle, resource;
  bool background;
  {
    std::lock_guard g(c.lock);
    background = c.kind == Kind::background;
    for (const Value& v : c.protocolClasses)
      if (Class* k = classOfValue(v)) classes.push_back(k);
    additional = c.additionalHeaders;
    idle = c.requestTimeout;
    resource = c.resourceTimeout;
  }
  if (shared) {
    std::lock_guard g(registryLock());
    // The shared session uses the system-wide registry in place of its configuration's list.
    // Reading it backwards asks the newest class first: registered A, then B, it asks B and then
    // A.
    classes.assign(registry().rbegin(), registry().rend());
  }
  if (background) classes.clear();  // loaded outside the app's process
  double requested = requestTimeout(request);
  // The shorter limit wins, and a request timeout of 0 or less leaves the configuration's in
  // force. With a configuration of 60, a request of 10 gives 10, while 120 or 0 gives 60.
  if (requested > 0 && requested < idle) idle = requested;

  auto load = [task, request, gen, classes, additional, idle, resource] {
    {
      // The closure may have waited on the loading thread while the task was cancelled, so it
      // checks again before asking a protocol class.
      std::lock_guard g(task->lock);
      if (task->done || task->gen != gen) return;
    }
    // The first class that accepts takes the load and the rest are not asked. They judge the
    // request as the task has it; the additional headers and the body stream are added only for
    // the class that accepted.
    for (Class* k : classes) {
      Id classObj = classObject(k);
      if (!respondsTo(classObj, "canInitWithRequest:") || !send(classObj, "canInitWithRequest:", {request}).asBool())
        continue;
      Id handed = requestForProtocols(*task, request, additional);
      if (respondsTo(classObj, "canonicalRequestForRequest:"))
        if (Id canon = send(classObj, "canonicalRequestForRequest:", {handed}).asObject()) handed = canon;
      auto client = std::static_pointer_cast<ClientObj>(cls("SimURLProtocolClient")->alloc());
      client->sink = std::static_pointer_cast<LoadSink>(task);
      client->gen = gen;
      Id protocol = k->alloc();
      // An initialiser may return another object than the one it was sent to, and that object is
      // the one to start and later to stop.
      if (Id made = send(protocol, "initWithRequest:cachedResponse:client:", {handed, Value(), client}).asObject())
        protocol = made;
      {
        // App code has just run without the lock and may have cancelled the task. Storing the
        // protocol under the same lock as the check lets a later cancel find it and send it
        // stopLoading.
        std::lock_guard g(task->lock);
        if (task->done || task->gen != gen) return;
        task->protocol = protocol;
        task->client = client;
      }
      // Sent without the lock, because a protocol may report a response, data or its end from
      // inside startLoading, and those reports take the lock.
      send(protocol, "startLoading");
      return;
    }
    Id url = requestURL(request);
    const URLParts* parts = partsOf(url);
    std::string scheme = parts ? lower(parts->scheme) : std::string();
    // Other schemes can be loaded by a protocol class alone. The failure goes through the normal
    // report, so the task still ends with its usual callback.
    if (scheme != "http" && scheme != "https") {
      task->loadFailed(gen, makeURLError(kURLErrorUnsupportedURL, url));
      return;
    }
    TransportJob job;
    Id sent = copyRequest(request, "NSMutableURLRequest");
    {
      auto& q = as<RequestObj>(sent);
      std::lock_guard g(q.lock);
      for (const auto& [k, v] : additional)
        if (v.isString() && !headerValue(q.headers, k)) q.headers.emplace_back(k, v.asString());
    }
    job.request = sent;
    {
      std::lock_guard g(task->lock);
      job.body = task->uploadBody;
    }
    // Body sources in order: the upload task's data, then the request's HTTPBody, then its stream.
    // The stream is looked at only when there are no bytes to send.
    if (!job.body)
      if (auto d = dataBytes(requestBody(request))) job.body = *d;
    if (!job.body) job.stream = requestStream(request);
    job.idleTimeout = idle;
    job.resourceTimeout = resource;
    job.sink = std::static_pointer_cast<LoadSink>(task);
    job.gen = gen;
    uint64_t handle = transportStart(std::move(job));
    bool stale;
    {
      std::lock_guard g(task->lock);
      // The job may already have finished, or the task may have been cancelled, before the handle
      // could be stored. Nobody else knows the handle in that case, so it is cancelled below
      // instead of being kept.
      stale = task->done || task->gen != gen;
      if (!stale) task->transport = handle;
    }
    if (stale) transportCancel(handle);
  };
  // Without protocol classes to ask, or on the loading thread already (a
  // protocol passing a request on), the load goes ahead at once.
  if (classes.empty() || onLoadingThread())
    load();
  else
    postToLoadingThread(std::move(load));
}

void resumeTask(const std::shared_ptr<TaskObj>& task) {
  Id request;
  {
    std::lock_guard g(task->lock);
    // Only a suspended task starts, so a second resume does nothing and cannot begin a second
    // load.
    if (task->done || task->state != kURLSessionTaskStateSuspended) return;
    task->state = kURLSessionTaskStateRunning;
    request = task->current;
    std::error_code ec;
    // The upload file is read here and not when the task is created, so the contents sent are
    // those at resume. The overload with an error code reports a bad path as false instead of
    // throwing, and a directory fails the test as well.
    if (task->fromFile && std::filesystem::is_regular_file(task->uploadFile, ec)) {
      std::ifstream in(task->uploadFile, std::ios::binary);
      if (in) task->uploadBody = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (task->fromFile && !task->uploadBody) {
    complete(task, makeURLError(kFileDoesNotExist, requestURL(request)));
    return;
  }
  {
    std::lock_guard g(task->lock);
    // A body given as a stream has no known size, so expectedSend stays 0 until the transport
    // reports a total.
    if (task->uploadBody) task->expectedSend = int64_t(task->uploadBody->size());
    else if (auto d = dataBytes(requestBody(request))) task->expectedSend = int64_t(d->size());
  }
  startLoad(task, request);
}

// The delegate's answer to the response: what was held back goes to the
// queue, or the task is cancelled.
void disposition(const std::shared_ptr<TaskObj>& task, int64_t answer) {
  std::function<void()> stop;
  Id cancelled;
  {
    std::lock_guard g(task->lock);
    // Only the first answer counts; calling the handler again finds nothing outstanding. An answer
    // other than cancel lets the load go on.
    if (!task->awaiting) return;
    task->awaiting = false;
    if (answer == kURLSessionResponseCancel) {
      // Dropping the held callbacks means a delegate that refuses the response hears of no data
      // and no success, only of the cancellation.
      task->held.clear();
      Id error = makeURLError(kURLErrorCancelled, requestURL(task->current));
      if (task->done) {
        // The load ended while the delegate decided: what it held back goes,
        // and the task ends as cancelled all the same.
        Id self = task, session = task->session;
        task->error = error;
        emit(*task, [self, session, error] {
          callDelegate(session, "URLSession:task:didCompleteWithError:", {session, self, error});
        });
      } else {
        // The load stops now, so nothing it reports later counts.
        task->state = kURLSessionTaskStateCanceling;
        // Detaching under the lock closes the gap before complete() runs below: a finish arriving
        // in between carries an old generation and cannot end the task as a success.
        stop = detachLoad(*task);
        cancelled = error;
      }
    } else {
      // The callbacks are queued under the task's lock, so one emitted by another thread meanwhile
      // goes behind them and the order of arrival is kept.
      Id queue = queueOf(task->session);
      for (auto& fn : task->held) addOperation(queue, std::move(fn));
      task->held.clear();
    }
  }
  if (stop) stop();
  if (cancelled) complete(task, cancelled);
}

void continueRedirect(const std::shared_ptr<TaskObj>& task, const Id& request, const Id& response) {
  {
    std::lock_guard g(task->lock);
    if (task->done) return;
    // takeResponse may ask the delegate for a disposition. The completion that follows below is
    // then held back with everything else until the answer comes.
    if (!request) {
      // The app declined: the redirect response is the answer.
      task->takeResponse(response);
    } else {
      // currentRequest shows the new request from here on; originalRequest keeps the first one.
      task->current = request;
    }
  }
  if (request)
    startLoad(task, request);
  else
    complete(task, nullptr);
}

Id makeTask(const Id& session, TaskKind kind, const Id& request, Value completion) {
  auto& s = as<SessionObj>(session);
  if (!request) raise("NSInvalidArgumentException", "-[NSURLSession taskWithRequest:]: request is nil");
  // The session's configuration is its own copy and is set once, so its kind can be checked
  // without the session's lock.
  if (completion.asBlock()) {
    std::lock_guard g(as<ConfigObj>(s.config).lock);
    if (as<ConfigObj>(s.config).kind == Kind::background)
      raise("NSGenericException",
            "Completion handler blocks are not supported in background sessions. Use a delegate instead.");
  }
  const char* className = kind == TaskKind::download ? "NSURLSessionDownloadTask"
                          : kind == TaskKind::upload ? "NSURLSessionUploadTask"
                                                     : "NSURLSessionDataTask";
  auto t = std::static_pointer_cast<TaskObj>(cls(className)->alloc());
  t->kind = kind;
  t->session = session;
  // The copy keeps later changes to a mutable request out of the task.
  t->original = copyRequest(request, "NSURLRequest");
  t->current = t->original;
  t->completion = std::move(completion);
  {
    std::lock_guard g(s.lock);
    // Checked in the same locked step that enters the task in the map. An invalidation therefore
    // either sees the task among the running ones or makes this call raise.
    if (s.invalidated && !s.shared) raise("NSGenericException", "Task created in a session that has been invalidated");
    t->identifier = s.nextId++;
    s.tasks[t->identifier] = t;
  }
  return t;
}

Id requestFromURL(const Value& v) {
  Id url = v.asObject();
  if (!url) raise("NSInvalidArgumentException", "-[NSURLSession dataTaskWithURL:]: URL is nil");
  Id r = cls("NSURLRequest")->alloc();
  as<RequestObj>(r).url = url;
  return r;
}

Id makeSession(const Id& config, const Id& delegate, const Id& queue, bool shared) {
  auto s = std::static_pointer_cast<SessionObj>(cls("NSURLSession")->alloc());
  // The session works on its own copy, so changing the configuration object afterwards has no
  // effect on it. No configuration gives the standard one.
  s->config = config ? copyConfig(config) : makeConfig(Kind::standard);
  s->delegate = delegate;
  s->queue = queue ? queue : makeSerialQueue("NSURLSession delegate queue");
  s->shared = shared;
  return s;
}

}  // namespace

// --- load reports ---------------------------------------------------------------------

void TaskObj::loadResponse(uint64_t g, const Id& r) {
  std::lock_guard l(lock);
  if (done || g != gen) return;
  takeResponse(r);
}

void TaskObj::takeResponse(const Id& r) {
  response = r;
  if (respondsTo(r, "expectedContentLength")) expectedReceive = send(r, "expectedContentLength").asInt();
  // Downloads and tasks with a completion handler are not asked for a disposition; their load
  // simply goes on.
  if (kind == TaskKind::download || completion.asBlock()) return;
  if (!delegateAnswers(session, "URLSession:dataTask:didReceiveResponse:completionHandler:")) return;
  Id self = shared_from_this();
  Id s = session;
  emit(*this, [self, s, r] {
    std::weak_ptr<Object> weak = self;
    // The app may keep the answer block for as long as it likes. It refers to the task weakly, so
    // an answer after the task is gone does nothing.
    Block answer = [weak](const Args& a) -> Value {
      if (auto t = taskOf(weak.lock())) disposition(t, arg(a, 0).asInt());
      return {};
    };
    callDelegate(s, "URLSession:dataTask:didReceiveResponse:completionHandler:", {s, self, r, Value(answer)});
  });
  // Set after the question has been emitted. The other way round, emit would hold back the
  // question itself and the answer it waits for could not come.
  awaiting = true;
}

void TaskObj::loadData(uint64_t g, std::string bytes) {
  std::lock_guard l(lock);
  if (done || g != gen) return;
  received += int64_t(bytes.size());
  if (kind == TaskKind::download) {
    writeDownload(*this, bytes);
    if (completion.asBlock()) return;
    Id self = shared_from_this();
    Id s = session;
    int64_t n = int64_t(bytes.size()), total = received, expected = expectedReceive;
    emit(*this, [self, s, n, total, expected] {
      // For a piece of 100 bytes after 400 earlier ones, the delegate gets n = 100 and total =
      // 500, with expected as announced by the response, or -1 when the length is unknown.
      callDelegate(s, "URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:",
                   {s, self, n, total, expected});
    });
    return;
  }
  if (completion.asBlock()) {
    // A second piece ends the single-buffer case: the shared buffer is copied into body, where
    // more can be appended.
    if (sharedBody) {
      body = *sharedBody;
      sharedBody.reset();
    }
    if (body.empty() && expectedReceive > int64_t(bytes.size())) {
      // Room for the announced length at once: growing by doubling would
      // copy the body and, for a moment, hold it twice. A length that cannot
      // be had is left to growing.
      try {
        body.reserve(size_t(std::min<int64_t>(expectedReceive, kReserveMax)));
      } catch (const std::exception&) {
      }
    }
    // A first piece larger than the capacity is taken over without copying. With 1000 bytes
    // announced and 100 arriving, the space was reserved above and the piece is appended; with
    // 5000 arriving and no length announced, the string is moved in.
    if (body.empty() && body.capacity() < bytes.size())
      body = std::move(bytes);
    else
      body += bytes;
    return;
  }
  Id self = shared_from_this();
  Id s = session;
  Id data = makeData(std::move(bytes));
  emit(*this, [self, s, data] { callDelegate(s, "URLSession:dataTask:didReceiveData:", {s, self, data}); });
}

void TaskObj::loadShared(uint64_t g, std::shared_ptr<const std::string> bytes) {
  {
    std::lock_guard l(lock);
    if (done || g != gen) return;
    if (kind != TaskKind::download && bytes && !bytes->empty()) {
      // The first piece for a completion handler is only referenced. If it proves to be the whole
      // body, complete() hands the same buffer to the app.
      if (completion.asBlock() && body.empty() && !sharedBody) {
        received += int64_t(bytes->size());
        sharedBody = std::move(bytes);
        return;
      }
      if (!completion.asBlock()) {
        received += int64_t(bytes->size());
        Id self = shared_from_this();
        Id s = session;
        Id data = makeData(std::move(bytes));
        emit(*this, [self, s, data] { callDelegate(s, "URLSession:dataTask:didReceiveData:", {s, self, data}); });
        return;
      }
    }
  }
  // Downloads, empty pieces and later pieces of a collected body take the ordinary path. The lock
  // was released at the end of the block above because loadData takes it again, and it is not
  // recursive.
  loadData(g, bytes ? *bytes : std::string());
}

void TaskObj::loadSent(uint64_t g, int64_t now, int64_t total) {
  std::lock_guard l(lock);
  // Totals only move forward: a repeated or lower total is dropped. After 100 bytes, a report of
  // 250 gives the delegate a delta of 150.
  if (done || g != gen || now <= sent) return;
  int64_t delta = now - sent;
  sent = now;
  if (total > 0) expectedSend = total;
  if (completion.asBlock()) return;
  Id self = shared_from_this();
  Id s = session;
  int64_t expected = expectedSend;
  emit(*this, [self, s, delta, now, expected] {
    callDelegate(s, "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:",
                 {s, self, delta, now, expected});
  });
}

void TaskObj::loadRedirect(uint64_t g, const Id& request, const Id& r) {
  std::function<void()> stop;
  bool tooMany;
  Id s, url;
  {
    std::lock_guard l(lock);
    if (done || g != gen) return;
    // The redirecting load is over at this point. Detaching it first means that whatever it still
    // reports cannot mix with the load of the new request.
    stop = detachLoad(*this);
    tooMany = ++redirects > kMaxRedirects;
    s = session;
    url = requestURL(current);
  }
  stop();
  auto self = std::static_pointer_cast<TaskObj>(shared_from_this());
  if (tooMany) {
    complete(self, makeURLError(kURLErrorHTTPTooManyRedirects, url));
    return;
  }
  std::lock_guard l(lock);
  emit(*this, [self, s, request, r] {
    const char* ask = "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:";
    // Asked on the delegate queue, when the closure runs. Without a delegate method for redirects,
    // the new request is followed unchanged.
    if (!delegateAnswers(s, ask)) {
      continueRedirect(self, request, r);
      return;
    }
    std::weak_ptr<Object> weak = self;
    Block answer = [weak, r](const Args& a) -> Value {
      // A nil request from the app means it declined; continueRedirect then makes the redirect
      // response itself the task's result.
      if (auto t = taskOf(weak.lock())) continueRedirect(t, arg(a, 0).asObject(), r);
      return {};
    };
    callDelegate(s, ask, {s, self, r, request, Value(answer)});
  });
}

void TaskObj::loadFinished(uint64_t g) {
  {
    std::lock_guard l(lock);
    if (done || g != gen) return;
  }
  complete(std::static_pointer_cast<TaskObj>(shared_from_this()), nullptr, g);
}

void TaskObj::loadFailed(uint64_t g, const Id& e) {
  {
    std::lock_guard l(lock);
    if (done || g != gen) return;
  }
  // complete() reads a null error as success, so a failure reported without an error gets a
  // generic one.
  complete(std::static_pointer_cast<TaskObj>(shared_from_this()), e ? e : makeURLError(kURLErrorUnknown, nullptr), g);
}

// --- classes ----------------------------------------------------------------------------

void registerSessionClasses() {
  // --- NSURLProtocol ---
  Class* protocol = registerClass("NSURLProtocol", "NSObject");
  protocol->setFactory([](Class* c) { return std::make_shared<ProtocolObj>(c); });
  defClass(protocol, "registerClass:", "B@:#", [](const Id&, const Args& a) -> Value {
    Class* k = classOfValue(arg(a, 0));
    if (!k || !k->isSubclassOf(cls("NSURLProtocol"))) return false;
    std::lock_guard g(registryLock());
    auto& r = registry();
    // Registering a class again moves it to the end, which makes it the newest and the first to be
    // asked: A, B becomes B, A when A is registered once more.
    std::erase(r, k);
    r.push_back(k);
    return true;
  });
  defClass(protocol, "unregisterClass:", "v@:#", [](const Id&, const Args& a) -> Value {
    Class* k = classOfValue(arg(a, 0));
    std::lock_guard g(registryLock());
    std::erase(registry(), k);
    return {};
  });
  // The base class accepts no request; a subclass takes loads by overriding this. The default
  // below hands the request back as it came.
  defClass(protocol, "canInitWithRequest:", "B@:@", [](const Id&, const Args&) -> Value { return false; });
  defClass(protocol, "canonicalRequestForRequest:", "@@:@", [](const Id&, const Args& a) -> Value { return arg(a, 0); });
  defClass(protocol, "propertyForKey:inRequest:", "@@:@@", [](const Id&, const Args& a) -> Value {
    auto r = asPtr<RequestObj>(arg(a, 1).asObject());
    if (!r) return {};
    std::lock_guard g(r->lock);
    auto it = r->properties.find(arg(a, 0).asString());
    return it == r->properties.end() ? Value() : it->second;
  });
  defClass(protocol, "setProperty:forKey:inRequest:", "v@:@@@", [](const Id&, const Args& a) -> Value {
    Id target = arg(a, 2).asObject();
    // Properties can be set only on a mutable request. copyRequest carries them along, so a
    // protocol can mark a request it passes on and recognise it in canInitWithRequest:.
    if (!isKindOf(target, "NSMutableURLRequest")) return {};
    auto& r = as<RequestObj>(target);
    std::lock_guard g(r.lock);
    r.properties[arg(a, 1).asString()] = arg(a, 0);
    return {};
  });
  defClass(protocol, "removePropertyForKey:inRequest:", "v@:@@", [](const Id&, const Args& a) -> Value {
    Id target = arg(a, 1).asObject();
    if (!isKindOf(target, "NSMutableURLRequest")) return {};
    auto& r = as<RequestObj>(target);
    std::lock_guard g(r.lock);
    r.properties.erase(arg(a, 0).asString());
    return {};
  });
  def(protocol, "initWithRequest:cachedResponse:client:", "@@:@@@", [](const Id& self, const Args& a) -> Value {
    auto& p = as<ProtocolObj>(self);
    std::lock_guard g(p.lock);
    p.request = arg(a, 0).asObject();
    p.cachedResponse = arg(a, 1).asObject();
    p.client = arg(a, 2).asObject();
    return self;
  });
  def(protocol, "request", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<ProtocolObj>(self);
    std::lock_guard g(p.lock);
    return p.request;
  });
  def(protocol, "client", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<ProtocolObj>(self);
    std::lock_guard g(p.lock);
    return p.client;
  });
  def(protocol, "cachedResponse", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<ProtocolObj>(self);
    std::lock_guard g(p.lock);
    return p.cachedResponse;
  });
  // Empty defaults, so that a subclass may leave out either method and still receive both
  // messages.
  def(protocol, "startLoading", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  def(protocol, "stopLoading", "v@:", [](const Id&, const Args&) -> Value { return {}; });

  // --- the client the system gives each protocol instance ---
  Class* client = registerClass("SimURLProtocolClient", "NSObject");
  client->addProtocol("NSURLProtocolClient");
  client->setFactory([](Class* c) { return std::make_shared<ClientObj>(c); });
  // Gives the task to report to, or null once the load is detached or the task is gone. The
  // reports below then do nothing, so a protocol may go on calling its client after stopLoading.
  auto sinkOf = [](const Id& self) -> std::shared_ptr<LoadSink> {
    auto& c = as<ClientObj>(self);
    return c.stopped ? nullptr : c.sink.lock();
  };
  def(client, "URLProtocol:didReceiveResponse:cacheStoragePolicy:", "v@:@@Q", [sinkOf](const Id& self, const Args& a) {
    if (auto s = sinkOf(self)) s->loadResponse(as<ClientObj>(self).gen, arg(a, 1).asObject());
    return Value();
  });
  def(client, "URLProtocol:didLoadData:", "v@:@@", [sinkOf](const Id& self, const Args& a) {
    if (auto s = sinkOf(self))
      if (auto bytes = dataShared(arg(a, 1).asObject())) s->loadShared(as<ClientObj>(self).gen, std::move(bytes));
    return Value();
  });
  def(client, "URLProtocolDidFinishLoading:", "v@:@", [sinkOf](const Id& self, const Args&) {
    if (auto s = sinkOf(self)) s->loadFinished(as<ClientObj>(self).gen);
    return Value();
  });
  def(client, "URLProtocol:didFailWithError:", "v@:@@", [sinkOf](const Id& self, const Args& a) {
    if (auto s = sinkOf(self)) s->loadFailed(as<ClientObj>(self).gen, arg(a, 1).asObject());
    return Value();
  });
  def(client, "URLProtocol:wasRedirectedToRequest:redirectResponse:", "v@:@@@", [sinkOf](const Id& self, const Args& a) {
    if (auto s = sinkOf(self)) s->loadRedirect(as<ClientObj>(self).gen, arg(a, 1).asObject(), arg(a, 2).asObject());
    return Value();
  });

  // --- NSURLSessionConfiguration ---
  Class* config = registerClass("NSURLSessionConfiguration", "NSObject");
  config->setFactory([](Class* c) { return std::make_shared<ConfigObj>(c); });
  defClass(config, "defaultSessionConfiguration", "@@:", [](const Id&, const Args&) -> Value {
    return makeConfig(Kind::standard);
  });
  defClass(config, "ephemeralSessionConfiguration", "@@:", [](const Id&, const Args&) -> Value {
    return makeConfig(Kind::ephemeral);
  });
  defClass(config, "backgroundSessionConfigurationWithIdentifier:", "@@:@", [](const Id&, const Args& a) -> Value {
    return makeConfig(Kind::background, arg(a, 0).asString());
  });
  def(config, "identifier", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    // Only a background configuration answers with an identifier; the other kinds answer nil.
    return c.kind == Kind::background ? Value(c.identifier) : Value();
  });
  def(config, "protocolClasses", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    return c.protocolClasses;
  });
  def(config, "setProtocolClasses:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    c.protocolClasses = arg(a, 0).asList();
    return {};
  });
  def(config, "HTTPAdditionalHeaders", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    return c.additionalHeaders.empty() ? Value() : Value(c.additionalHeaders);
  });
  def(config, "setHTTPAdditionalHeaders:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    c.additionalHeaders = arg(a, 0).asDict();
    return {};
  });
  def(config, "timeoutIntervalForRequest", "d@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    return c.requestTimeout;
  });
  def(config, "setTimeoutIntervalForRequest:", "v@:d", [](const Id& self, const Args& a) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    c.requestTimeout = arg(a, 0).asDouble();
    return {};
  });
  def(config, "timeoutIntervalForResource", "d@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    return c.resourceTimeout;
  });
  def(config, "setTimeoutIntervalForResource:", "v@:d", [](const Id& self, const Args& a) -> Value {
    auto& c = as<ConfigObj>(self);
    std::lock_guard g(c.lock);
    c.resourceTimeout = arg(a, 0).asDouble();
    return {};
  });
  def(config, "copy", "@@:", [](const Id& self, const Args&) -> Value { return copyConfig(self); });

  // --- NSURLSession ---
  Class* session = registerClass("NSURLSession", "NSObject");
  session->setFactory([](Class* c) { return std::make_shared<SessionObj>(c); });
  defClass(session, "sharedSession", "@@:", [](const Id&, const Args&) -> Value { return sharedSession(); });
  defClass(session, "sessionWithConfiguration:", "@@:@", [](const Id& self, const Args& a) -> Value {
    // Forwards by message, so a class method installed in place of the longer one takes effect for
    // this shorter form too.
    return send(self, "sessionWithConfiguration:delegate:delegateQueue:", {arg(a, 0), Value(), Value()});
  });
  defClass(session, "sessionWithConfiguration:delegate:delegateQueue:", "@@:@@@", [](const Id&, const Args& a) -> Value {
    Id config = arg(a, 0).asObject();
    if (!asPtr<ConfigObj>(config)) return {};
    return makeSession(config, arg(a, 1).asObject(), arg(a, 2).asObject(), false);
  });
  def(session, "configuration", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<SessionObj>(self);
    std::lock_guard g(s.lock);
    // Hands out a copy: changing it does not alter the session.
    return copyConfig(s.config);
  });
  def(session, "delegate", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<SessionObj>(self);
    std::lock_guard g(s.lock);
    return s.delegate;
  });
  def(session, "delegateQueue", "@@:", [](const Id& self, const Args&) -> Value { return queueOf(self); });
  def(session, "dataTaskWithRequest:", "@@:@", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::data, arg(a, 0).asObject(), Value());
  });
  def(session, "dataTaskWithRequest:completionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::data, arg(a, 0).asObject(), arg(a, 1));
  });
  def(session, "dataTaskWithURL:", "@@:@", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::data, requestFromURL(arg(a, 0)), Value());
  });
  def(session, "dataTaskWithURL:completionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::data, requestFromURL(arg(a, 0)), arg(a, 1));
  });
  auto upload = [](const Id& self, const Args& a, Value completion) -> Value {
    Id t = makeTask(self, TaskKind::upload, arg(a, 0).asObject(), std::move(completion));
    // Set even when the data is nil, as an empty string. An upload from data therefore has a body
    // of its own and does not fall back to the request's HTTPBody.
    taskOf(t)->uploadBody = dataBytes(arg(a, 1).asObject()).value_or(std::string());
    return t;
  };
  def(session, "uploadTaskWithRequest:fromData:", "@@:@@",
      [upload](const Id& self, const Args& a) -> Value { return upload(self, a, Value()); });
  def(session, "uploadTaskWithRequest:fromData:completionHandler:", "@@:@@@?",
      [upload](const Id& self, const Args& a) -> Value { return upload(self, a, arg(a, 2)); });
  def(session, "uploadTaskWithRequest:fromFile:completionHandler:", "@@:@@@?", [](const Id& self, const Args& a) -> Value {
    Id t = makeTask(self, TaskKind::upload, arg(a, 0).asObject(), arg(a, 2));
    const URLParts* p = partsOf(arg(a, 1).asObject());
    taskOf(t)->fromFile = true;
    // A URL that is not a file URL leaves uploadFile empty. The task is still created and fails at
    // resume, where an empty path is not a regular file.
    if (p && lower(p->scheme) == "file") taskOf(t)->uploadFile = percentDecode(p->path).value_or(std::string());
    return t;
  });
  def(session, "uploadTaskWithStreamedRequest:", "@@:@", [](const Id& self, const Args& a) -> Value {
    // uploadBody stays unset, so the load takes the body from the request, its HTTPBody first and
    // then its stream.
    return makeTask(self, TaskKind::upload, arg(a, 0).asObject(), Value());
  });
  def(session, "downloadTaskWithRequest:", "@@:@", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::download, arg(a, 0).asObject(), Value());
  });
  def(session, "downloadTaskWithRequest:completionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::download, arg(a, 0).asObject(), arg(a, 1));
  });
  def(session, "downloadTaskWithURL:completionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    return makeTask(self, TaskKind::download, requestFromURL(arg(a, 0)), arg(a, 1));
  });
  def(session, "invalidateAndCancel", "v@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<SessionObj>(self);
    std::vector<Id> running;
    {
      std::lock_guard g(s.lock);
      if (s.shared) return {};
      s.invalidated = true;
      // The tasks are copied out because cancelling one takes its lock and then this session's
      // lock, and erases it from the very map being walked.
      for (auto& [k, t] : s.tasks) running.push_back(t);
    }
    for (const Id& t : running) cancelTask(taskOf(t));
    // Needed for a session that had no tasks: no completion would come along to trigger the
    // notice. With tasks cancelled above, told prevents a second one.
    maybeTellInvalid(self);
    return {};
  });
  def(session, "finishTasksAndInvalidate", "v@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<SessionObj>(self);
    {
      std::lock_guard g(s.lock);
      if (s.shared) return {};
      s.invalidated = true;
      // Running tasks are left to finish; the last one to complete triggers the notice from
      // complete().
      s.finishing = true;
    }
    maybeTellInvalid(self);
    return {};
  });

  // --- tasks ---
  Class* task = registerClass("NSURLSessionTask", "NSObject");
  task->setFactory([](Class* c) { return std::make_shared<TaskObj>(c); });
  registerClass("NSURLSessionDataTask", "NSURLSessionTask");
  registerClass("NSURLSessionUploadTask", "NSURLSessionDataTask");
  registerClass("NSURLSessionDownloadTask", "NSURLSessionTask");
  def(task, "resume", "v@:", [](const Id& self, const Args&) -> Value {
    resumeTask(taskOf(self));
    return {};
  });
  def(task, "cancel", "v@:", [](const Id& self, const Args&) -> Value {
    cancelTask(taskOf(self));
    return {};
  });
  // Wraps a getter into a method that reads the field under the task's lock, so the app sees a
  // consistent value while a load is reporting from another thread.
  auto field = [](auto get) {
    return [get](const Id& self, const Args&) -> Value {
      auto t = taskOf(self);
      std::lock_guard g(t->lock);
      return get(*t);
    };
  };
  def(task, "state", "q@:", field([](TaskObj& t) -> Value { return t.state; }));
  def(task, "taskIdentifier", "Q@:", field([](TaskObj& t) -> Value { return int64_t(t.identifier); }));
  def(task, "originalRequest", "@@:", field([](TaskObj& t) -> Value { return t.original; }));
  def(task, "currentRequest", "@@:", field([](TaskObj& t) -> Value { return t.current; }));
  def(task, "response", "@@:", field([](TaskObj& t) -> Value { return t.response; }));
  def(task, "error", "@@:", field([](TaskObj& t) -> Value { return t.error; }));
  def(task, "countOfBytesReceived", "q@:", field([](TaskObj& t) -> Value { return t.received; }));
  def(task, "countOfBytesSent", "q@:", field([](TaskObj& t) -> Value { return t.sent; }));
  def(task, "countOfBytesExpectedToReceive", "q@:", field([](TaskObj& t) -> Value { return t.expectedReceive; }));
  def(task, "countOfBytesExpectedToSend", "q@:", field([](TaskObj& t) -> Value { return t.expectedSend; }));
  def(task, "taskDescription", "@@:", field([](TaskObj& t) -> Value { return t.description; }));
  def(task, "setTaskDescription:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto t = taskOf(self);
    std::lock_guard g(t->lock);
    t->description = arg(a, 0).asString();
    return {};
  });
}

}  // namespace sim::url

namespace sim {

using namespace url;

Id sharedSession() {
  // The four-argument call selects the internal makeSession. The object is made on first use, with
  // the one-time initialisation C++ guarantees for local statics, and is not destroyed at exit.
  static Id* s = new Id(makeSession(nullptr, nullptr, nullptr, true));
  return *s;
}

Id makeSession(const Id& configuration, const Id& delegate, const Id& queue) {
  // Refuses an object that is not a configuration, where the internal function would read null as
  // a wish for the standard one.
  if (!asPtr<ConfigObj>(configuration)) return nullptr;
  return url::makeSession(configuration, delegate, queue, false);
}

Id makeRequest(const std::string& text, const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers,
               const std::optional<std::string>& body) {
  Id url = makeURL(text);
  // Text that makes no URL gives no request, so the caller has to check for null.
  if (!url) return nullptr;
  Id r = cls("NSMutableURLRequest")->alloc();
  auto& q = as<RequestObj>(r);
  q.url = url;
  q.method = method.empty() ? "GET" : method;
  // Of two entries whose names differ only in case, the later value replaces the earlier one; they
  // are not joined.
  for (const auto& [k, v] : headers) setHeader(q.headers, k, v);
  if (body) q.body = makeData(*body);
  return r;
}

// Blocks the calling thread until the task's handler has run or the time is up. The handler comes
// through the session's delegate queue, so the caller must not be occupying that queue. A failed
// load still returns a result, with the error in it; nullopt means that no task was made or the
// wait ran out.
std::optional<URLLoadResult> loadSynchronously(const Id& session, const Id& request, double seconds) {
  struct Wait {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    URLLoadResult result;
  };
  // Shared with the handler, which may still run after a timeout has made this function return.
  auto w = std::make_shared<Wait>();
  Block handler = [w](const Args& a) -> Value {
    std::lock_guard g(w->lock);
    w->result = {arg(a, 0).asObject(), arg(a, 1).asObject(), arg(a, 2).asObject()};
    w->done = true;
    w->cv.notify_all();
    return {};
  };
  Id task = send(session, "dataTaskWithRequest:completionHandler:", {request, Value(handler)}).asObject();
  if (!task) return std::nullopt;
  send(task, "resume");
  std::unique_lock g(w->lock);
  // The predicate covers a handler that ran before the wait began, as well as spurious wakeups.
  if (!w->cv.wait_for(g, std::chrono::duration<double>(seconds), [&] { return w->done; })) {
    // Released before the cancel, since the cancel leads to the handler and the handler takes this
    // lock.
    g.unlock();
    send(task, "cancel");
    return std::nullopt;
  }
  return w->result;
}

// Has to run before requests or sessions are made: the code finds its classes by name at the time
// of use, for example NSMutableURLRequest in makeRequest.
void registerURLLoadingClasses() {
  registerValueClasses();
  registerThreadClasses();
  registerRequestClasses();
  registerSessionClasses();
}

}  // namespace sim
