// The seam for the URL loading system: URLs, requests and their body
// streams, responses, errors, sessions and data tasks, the agent's URL
// protocol class and its client, and performing on a loading thread. Any
// thread; nothing here raises; absent answers are none or empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"

// The text entries of a header dictionary (entries of other kinds are left
// out), in the dictionary's order.
using QBHeaderFields = std::vector<std::pair<std::string, std::string>>;
// Body bytes handed along without copies: one immutable buffer shared by
// whoever holds it (the session's data, the capture, the app's data).
using QBBuffer = std::shared_ptr<const std::string>;

// --- URLs ---
// -absoluteString; "" for none.
std::string QBURLAbsoluteString(const QBObj& url);
// -scheme and -host; none when the URL has none.
std::optional<std::string> QBURLScheme(const QBObj& url);
std::optional<std::string> QBURLHost(const QBObj& url);
// -pathExtension of the URL's path; "" when there is none.
std::string QBURLPathExtension(const QBObj& url);
// NSURLComponents(URL:, resolvingAgainstBaseURL: NO).percentEncodedPath, the
// path as written; none when no components can be made.
std::optional<std::string> QBURLPercentEncodedPath(const QBObj& url);

// --- requests ---
QBObj QBRequestURL(const QBObj& request);
// -HTTPMethod; none when the request has none.
std::optional<std::string> QBRequestHTTPMethod(const QBObj& request);
// -allHTTPHeaderFields; none when the request has no header dictionary.
std::optional<QBHeaderFields> QBRequestAllHTTPHeaderFields(const QBObj& request);
// -valueForHTTPHeaderField: (names compared ignoring case).
std::optional<std::string> QBRequestValueForHTTPHeaderField(const QBObj& request, const std::string& name);
// -HTTPBody bytes, shared with the request (no copy); none when the request
// has no body data.
QBBuffer QBRequestHTTPBody(const QBObj& request);
// -HTTPBodyStream; none when there is none.
QBObj QBRequestHTTPBodyStream(const QBObj& request);
// -mutableCopy: an NSMutableURLRequest with every field of the request.
QBObj QBRequestMutableCopy(const QBObj& request);
// -setHTTPBody: on a mutable request; this also removes its body stream.
void QBRequestSetHTTPBody(const QBObj& mutableRequest, const std::string& body);
// -setHTTPBodyStream: on a mutable request; this also removes its body data.
void QBRequestSetHTTPBodyStream(const QBObj& mutableRequest, const QBObj& stream);
// +[NSURLProtocol propertyForKey:inRequest:] read as a boolean (false when
// absent) and +setProperty:forKey:inRequest: of a boolean on a mutable request.
bool QBURLProtocolBoolProperty(const std::string& key, const QBObj& request);
void QBURLProtocolSetBoolProperty(bool value, const std::string& key, const QBObj& mutableRequest);

// --- body streams: -open, -read:maxLength:, -close ---
void QBStreamOpen(const QBObj& stream);
// The bytes read, at most max; "" at the end; none on a read error.
std::optional<std::string> QBStreamRead(const QBObj& stream, int64_t max);
void QBStreamClose(const QBObj& stream);
// What ends a continued stream: every byte it gave, and whether the rest
// failed to read (the reader then fails its load, as for any stream).
using QBStreamEnded = std::function<void(int64_t total, bool failed)>;
// A new input stream (an NSInputStream subclass) that gives the bytes of
// first and then what rest gives, reading rest only as it is read itself:
// rest is open already, and is read and closed through this stream. ended
// runs once, on the reading thread, when rest ends or fails. Lets a body
// that was begun go on to the network without being held whole.
QBObj QBMakeContinuedStream(QBBuffer first, QBObj rest, QBStreamEnded ended);

// --- responses ---
bool QBIsHTTPURLResponse(const QBObj& response);
int64_t QBHTTPResponseStatusCode(const QBObj& response);  // 0 when not an HTTP response
// -allHeaderFields; empty when not an HTTP response.
QBHeaderFields QBHTTPResponseAllHeaderFields(const QBObj& response);
std::optional<std::string> QBHTTPResponseValueForHTTPHeaderField(const QBObj& response, const std::string& name);
QBObj QBResponseURL(const QBObj& response);
// -[NSHTTPURLResponse initWithURL:statusCode:HTTPVersion:headerFields:].
QBObj QBMakeHTTPURLResponse(const QBObj& url, int64_t status, const std::string& version,
                            const QBHeaderFields& headerFields);

// --- errors ---
// NSURLErrorDomain.
std::string QBURLErrorDomain();
// +[NSError errorWithDomain:NSURLErrorDomain code:userInfo:] with the
// localized description, the failing URL (left out when none) and the
// failing URL string.
QBObj QBMakeURLError(int64_t code, const std::string& description, const QBObj& failingURL,
                     const std::string& failingURLString);
std::string QBErrorDomain(const QBObj& error);  // "" for none
int64_t QBErrorCode(const QBObj& error);        // 0 for none

// --- sessions and data tasks ---
// +[NSURLSessionConfiguration ephemeralSessionConfiguration].
QBObj QBEphemeralSessionConfiguration();
// +[NSURLSession sessionWithConfiguration:]; none when the platform made none.
QBObj QBSessionWithConfiguration(const QBObj& configuration);
// The completion of a data task: body bytes (none for nil data), response,
// error; called on a thread of the session's choosing.
using QBDataTaskCompletion = std::function<void(QBBuffer body, QBObj response, QBObj error)>;
// -dataTaskWithRequest:completionHandler:; none when the session made none.
QBObj QBSessionDataTask(const QBObj& session, const QBObj& request, QBDataTaskCompletion completion);
void QBTaskResume(const QBObj& task);
void QBTaskCancel(const QBObj& task);

// --- the agent's URL protocol class ---
// What the class's methods do. canInit: +canInitWithRequest:; start and
// stop: -startLoading and -stopLoading; answer: -answer:type:body:headers:
// (status, content type, body, headers); deliver: -deliver: (body, response
// or none, error or none). +canonicalRequestForRequest: returns the request.
struct QBURLProtocolMethods {
  std::function<bool(const QBObj& request)> canInit;
  std::function<void(const QBObj& protocol)> start;
  std::function<void(const QBObj& protocol)> stop;
  std::function<void(const QBObj& protocol, int64_t status, const std::string& type, const std::string& body,
                     const QBHeaderFields& headers)>
      answer;
  std::function<void(const QBObj& protocol, const QBBuffer& body, const QBObj& response, const QBObj& error)> deliver;
};
// Makes the class, a subclass of NSURLProtocol, with those methods and the
// property `task`; false when the platform has no NSURLProtocol. A second
// call with the same name does nothing and returns true.
bool QBDefineURLProtocolClass(const std::string& name, QBURLProtocolMethods methods);
// +[NSURLProtocol registerClass:].
bool QBURLProtocolRegisterClass(const std::string& name);
// -request of a protocol object.
QBObj QBURLProtocolRequest(const QBObj& protocol);
// The `task` property (held strongly).
QBObj QBURLProtocolTask(const QBObj& protocol);
void QBURLProtocolSetTask(const QBObj& protocol, const QBObj& task);
// Sends -answer:type:body:headers: to the protocol object.
void QBURLProtocolAnswer(const QBObj& protocol, int64_t status, const std::string& type, const std::string& body,
                         const QBHeaderFields& headers);
// -performSelector:@selector(deliver:) onThread:thread withObject:{"d", "r",
// "e"} waitUntilDone:NO modes:@[NSRunLoopCommonModes].
void QBPerformDeliver(const QBObj& protocol, const QBObj& thread, QBBuffer body, const QBObj& response,
                      const QBObj& error);
// +[NSThread currentThread].
QBObj QBCurrentThread();

// --- the protocol's client (-client of the protocol object) ---
// -URLProtocol:didReceiveResponse:cacheStoragePolicy: with the policy that
// forbids caching.
void QBClientDidReceiveResponse(const QBObj& protocol, const QBObj& response);
void QBClientDidLoadData(const QBObj& protocol, const std::string& bytes);
// The same for a buffer others hold: the client keeps it without a copy.
void QBClientDidLoadData(const QBObj& protocol, QBBuffer bytes);
void QBClientDidFinishLoading(const QBObj& protocol);
void QBClientDidFailWithError(const QBObj& protocol, const QBObj& error);
