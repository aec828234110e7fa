// Fetching files from a repository over HTTP(S): the one interface the
// updater sees, so that everything else is built and tested on machines
// without the HTTP library. The program's own fetcher is curl_fetch.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the body of an answer goes.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  // The body starts: partial when it continues at the offset asked for (a
  // range answer), else it is the whole file from its first byte. False
  // stops the transfer.
  virtual bool begin(bool partial) = 0;
  // False stops the transfer (the sink says why).
  virtual bool write(const char* data, size_t size) = 0;
};

struct FetchRequest {
  std::string url;
  uint64_t from = 0;         // above 0: ask for the bytes from this offset on
  std::string etag;          // not empty: ask only if it no longer matches
  std::string lastModified;  // not empty: ask only if modified since
};

enum class FetchOutcome {
  Done,                // the body went to the sink
  NotModified,         // a conditional request found nothing new (no body)
  NoConnection,        // no network, the server is down or the connection broke
  NameNotResolved,     // the host name is not known
  CertificateRefused,  // the server's certificate is not trusted
  HttpError,           // the server answered with an error status (status)
  Timeout,             // nothing came within the timeout
  TooSlow,             // less than the minimum rate came over the timeout
  Stopped,             // the sink stopped the transfer
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::NoConnection;
  long status = 0;  // HTTP status of the last answer, 0 when none came
  // Validators of a whole answer, for the next conditional request.
  std::string etag;
  std::string lastModified;
  std::string detail;  // the library's words on a failure
};

struct FetchSettings {
  uint32_t timeoutSeconds = 30;  // to connect, and at most this long without a byte
  // Bytes a second a transfer must average over the last timeoutSeconds,
  // once that long has passed; 0: no minimum.
  uint32_t minRate = 1024;
  std::string certificates;      // PEM text of trusted certificates; empty: the system's
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual void configure(const FetchSettings& settings) = 0;
  virtual FetchResult fetch(const FetchRequest& request, FetchSink& sink) = 0;
  // The URL of the file name in the repository folder at base (a missing
  // "/" at the end of base's path is added). False when base is no URL the
  // fetcher can use.
  virtual bool fileUrl(const std::string& base, const std::string& name, std::string& url) = 0;
};

// Validators are sent back in request headers: only printable ASCII (and
// blanks) of a sane length is kept.
bool usableValidator(const std::string& value);

// A URL as it may be printed or kept where others read it: the user name and
// password of its authority (whatever stands before its last "@") shown as
// "***".
std::string shownUrl(const std::string& url);
