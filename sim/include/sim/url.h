// The stand-in's URL loading system: URLs, data, streams, requests and
// responses, errors, threads with run loops, operation queues, session
// configurations, sessions and their tasks, and URL protocol classes. Every
// piece is a class of the runtime registered by its platform name, with its
// behaviour in the method tables:
//
//   NSData            +dataWithBytes:length: +data  -bytes (the bytes as text) -length -isEqualToData:
//   NSInputStream     +inputStreamWithData: +inputStreamWithFileAtPath:  -open -close -hasBytesAvailable
//                     -streamStatus -streamError  -read:maxLength: (see below)
//   NSURL             +URLWithString: +URLWithString:relativeToURL: +fileURLWithPath:  -absoluteString -scheme
//                     -host -port -user -password -path -query -fragment -lastPathComponent -pathExtension
//                     -isFileURL
//   NSURLComponents   +componentsWithURL:resolvingAgainstBaseURL:  -scheme -host -port -percentEncodedPath
//                     -percentEncodedQuery -path -URL
//   NSError           +errorWithDomain:code:userInfo:  -domain -code -userInfo -localizedDescription
//   NSThread          +currentThread +mainThread +isMainThread  -isMainThread -name
//   NSObject          -performSelector:onThread:withObject:waitUntilDone:(modes:)
//   NSOperationQueue  +mainQueue +currentQueue -init -addOperationWithBlock: -maxConcurrentOperationCount
//                     -setMaxConcurrentOperationCount: -name -setName: -waitUntilAllOperationsAreFinished
//   NSURLRequest      +requestWithURL: +requestWithURL:cachePolicy:timeoutInterval:  -URL -HTTPMethod
//                     -allHTTPHeaderFields -valueForHTTPHeaderField: -HTTPBody -HTTPBodyStream -timeoutInterval
//                     -cachePolicy -copy -mutableCopy
//   NSMutableURLRequest  -setURL: -setHTTPMethod: -setValue:forHTTPHeaderField: -addValue:forHTTPHeaderField:
//                     -setAllHTTPHeaderFields: -setHTTPBody: -setHTTPBodyStream: -setTimeoutInterval:
//                     -setCachePolicy:
//   NSURLResponse     -initWithURL:MIMEType:expectedContentLength:textEncodingName:  -URL -MIMEType
//                     -expectedContentLength -textEncodingName
//   NSHTTPURLResponse -initWithURL:statusCode:HTTPVersion:headerFields:  -statusCode -allHeaderFields
//                     -valueForHTTPHeaderField:
//   NSURLSessionConfiguration  +defaultSessionConfiguration +ephemeralSessionConfiguration
//                     +backgroundSessionConfigurationWithIdentifier:  -identifier -protocolClasses
//                     -setProtocolClasses: -HTTPAdditionalHeaders -setHTTPAdditionalHeaders:
//                     -timeoutIntervalForRequest -setTimeoutIntervalForRequest: -timeoutIntervalForResource
//                     -setTimeoutIntervalForResource: -copy
//   NSURLSession      +sharedSession +sessionWithConfiguration: +sessionWithConfiguration:delegate:delegateQueue:
//                     -configuration -delegate -delegateQueue -dataTaskWithRequest:(completionHandler:)
//                     -dataTaskWithURL:(completionHandler:) -uploadTaskWithRequest:fromData:(completionHandler:)
//                     -uploadTaskWithRequest:fromFile:completionHandler: -uploadTaskWithStreamedRequest:
//                     -downloadTaskWithRequest:(completionHandler:) -downloadTaskWithURL:completionHandler:
//                     -invalidateAndCancel -finishTasksAndInvalidate
//   NSURLSessionTask (NSURLSessionDataTask, NSURLSessionUploadTask, NSURLSessionDownloadTask)
//                     -resume -cancel -state -taskIdentifier -originalRequest -currentRequest -response -error
//                     -countOfBytesReceived -countOfBytesSent -countOfBytesExpectedToReceive
//                     -countOfBytesExpectedToSend -taskDescription -setTaskDescription:
//   NSURLProtocol     +registerClass: +unregisterClass: +canInitWithRequest: +canonicalRequestForRequest:
//                     +propertyForKey:inRequest: +setProperty:forKey:inRequest: +removePropertyForKey:inRequest:
//                     -initWithRequest:cachedResponse:client: -request -client -cachedResponse -startLoading
//                     -stopLoading
//   the protocol's client (conforms to NSURLProtocolClient)
//                     -URLProtocol:didReceiveResponse:cacheStoragePolicy: -URLProtocol:didLoadData:
//                     -URLProtocolDidFinishLoading: -URLProtocol:didFailWithError:
//                     -URLProtocol:wasRedirectedToRequest:redirectResponse:
//
// Where the platform passes a buffer, the stand-in passes values:
// -read:maxLength: takes (nothing, the maximum count) and returns the bytes
// read as text (empty at the end), or the integer -1 on a read error.
//
// How loading works. Resuming a task starts a load on the URL loading
// thread (an NSThread with a run loop). Sessions made from a configuration
// consult that configuration's protocolClasses in order; the shared session
// consults the classes registered with +registerClass:, newest first; a
// background session consults none. The first class whose
// +canInitWithRequest: answers YES loads the request: the system asks
// +canonicalRequestForRequest:, makes an instance with
// -initWithRequest:cachedResponse:client: and sends -startLoading, all on the
// loading thread; -stopLoading follows, on that thread, when the load ends or
// is cancelled, and the client ignores whatever the protocol reports after
// that. A request handed to protocol classes carries its body as a body
// stream (HTTPBody is nil), and the configuration's additional headers.
// When no class takes the request, http and https go to the built-in
// transport (libcurl, on its own thread); other schemes fail with
// NSURLErrorUnsupportedURL. Redirects are followed by the system (at most 16),
// asking the delegate's URLSession:task:willPerformHTTPRedirection:newRequest:
// completionHandler: when it has one; each new request is loaded afresh.
// Bodies encoded with gzip, deflate or br are decoded before the app sees
// them; the response keeps its headers. Completion handlers and delegate
// methods run on the session's delegate queue (a serial queue of the
// session's own when none was given); a task made with a completion handler
// tells the delegate nothing but redirects.
//
// Transport Security: certificates are verified against the system's roots
// plus the PEM file named by SIM_CA_FILE (the roots installed on the stand-in
// device; read when the first request is sent). Proxies of the environment
// are not used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/runtime.h"

namespace sim {

// Registers the classes above; the Foundation image calls it at load.
void registerURLLoadingClasses();

// --- names and codes ---------------------------------------------------------------

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kErrorFailingURLKey = "NSErrorFailingURLKey";
inline constexpr const char* kErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
inline constexpr const char* kRunLoopCommonModes = "kCFRunLoopCommonModes";

enum URLError : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorBadServerResponse = -1011,
  kURLErrorCannotDecodeContentData = -1015,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorRequestBodyStreamExhausted = -1021,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
  kURLErrorCannotCreateFile = -3000,
  kURLErrorCannotWriteToFile = -3003,
};

enum URLCacheStoragePolicy : int64_t {
  kURLCacheStorageAllowed = 0,
  kURLCacheStorageAllowedInMemoryOnly = 1,
  kURLCacheStorageNotAllowed = 2,
};

// What a delegate answers to a response.
enum URLSessionResponseDisposition : int64_t { kURLSessionResponseCancel = 0, kURLSessionResponseAllow = 1 };

enum URLSessionTaskState : int64_t {
  kURLSessionTaskStateRunning = 0,
  kURLSessionTaskStateSuspended = 1,
  kURLSessionTaskStateCanceling = 2,
  kURLSessionTaskStateCompleted = 3,
};

// --- conveniences ----------------------------------------------------------------

Id makeData(std::string bytes);
// An NSData over bytes that others may hold too (none stands for empty).
Id makeData(std::shared_ptr<const std::string> bytes);
// The bytes of an NSData; none when the object is not one.
std::optional<std::string> dataBytes(const Id& data);
// The bytes of an NSData without a copy; none when the object is not one.
std::shared_ptr<const std::string> dataShared(const Id& data);
Id makeInputStream(std::string bytes);
// An NSURL, or none when the text is not a URL.
Id makeURL(const std::string& text);
std::string urlString(const Id& url);  // absoluteString; "" for none
Id makeError(const std::string& domain, int64_t code, Dict userInfo = {});
// An NSURLErrorDomain error with the platform's description for the code
// and the failing URL.
Id makeURLError(int64_t code, const Id& failingURL);
// An NSMutableURLRequest; none when the URL text is not a URL.
Id makeRequest(const std::string& url, const std::string& method = "GET",
               const std::vector<std::pair<std::string, std::string>>& headers = {},
               const std::optional<std::string>& body = std::nullopt);
Id sharedSession();
// A session made as +sessionWithConfiguration:delegate:delegateQueue: makes
// it, whatever has replaced that method since: for tests of the stand-in
// itself, whose sessions must not pass through an agent loaded in the same
// process.
Id makeSession(const Id& configuration, const Id& delegate = nullptr, const Id& queue = nullptr);

// Runs a data task to its end and waits at most seconds; none on timeout
// (the task is then cancelled). Not for use on the session's delegate queue
// or on the URL loading thread.
struct URLLoadResult {
  Id data;  // NSData or none
  Id response;
  Id error;
};
std::optional<URLLoadResult> loadSynchronously(const Id& session, const Id& request, double seconds);

}  // namespace sim
