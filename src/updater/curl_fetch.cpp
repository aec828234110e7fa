/*
 * Downloads one URL with libcurl into a FetchSink and reports how it ended as a FetchOutcome.
 * CurlFetcher keeps one easy handle, which fetch resets and configures. curl_easy_perform then
 * drives three callbacks that share a Transfer on fetch's stack. Header and body bytes feed the
 * TransferWatch, and the body of a 2xx answer goes to the sink after its begin. The progress
 * callback lets the watch end a stalled or slow transfer. fileUrl builds the URL of a file inside
 * a repository folder.
 */
#include "updater/curl_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "updater/transfer_watch.h"

namespace {

constexpr long kMaxRedirects = 5;

uint64_t monotonicMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// stopped and verdict record why a callback ended the transfer, since the library itself then
// reports only a generic error code.
struct Transfer {
  CURL* easy = nullptr;
  FetchSink* sink = nullptr;
  uint64_t from = 0;
  TransferWatch watch;
  bool begun = false;
  bool stopped = false;  // the sink said no
  TransferWatch::Verdict verdict = TransferWatch::Verdict::Going;
};

long statusOf(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool successful(long status) { return status >= 200 && status <= 299; }

// begun is set first, so the sink is begun once per fetch. The sink is told whether the body
// continues at from. Only a 206 answer to a request with from above 0 does; a 200 carries the file
// from its start.
bool begin(Transfer& t, long status) {
  t.begun = true;
  if (!t.sink->begin(status == 206 && t.from > 0)) t.stopped = true;
  return !t.stopped;
}

// Every byte of an answer, its header too, counts for the watch: the time of
// the last one and the rate.
size_t receiveHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->watch.received(size * count, monotonicMs());
  return size * count;
}

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  t.watch.received(bytes, monotonicMs());
  // The body of an error answer (or of a redirect) is passed over.
  long status = statusOf(t.easy);
  // Returning the full count lets an error answer run to its end, so fetch can report it as
  // HttpError. Returning 0 below makes the library abort with a write error, which fetch reports
  // as Stopped because stopped is set.
  if (!successful(status)) return bytes;
  if (!t.begun && !begin(t, status)) return 0;
  if (!t.sink->write(data, bytes)) {
    t.stopped = true;
    return 0;
  }
  return bytes;
}

// Called by the library at least once a second, also while nothing comes:
// non-zero ends the transfer.
int watchTransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // fetch uses this kept verdict to tell a Stalled or TooSlow end from other aborts.
  t.verdict = t.watch.check(monotonicMs());
  return t.verdict == TransferWatch::Verdict::Going ? 0 : 1;
}

std::string headerValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  // Request -1 takes the header from the last answer after any redirects. A value that
  // usableValidator refuses comes back empty, just as a missing header does.
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) return {};
  std::string value = header->value;
  return usableValidator(value) ? value : std::string();
}

FetchOutcome outcomeOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FetchOutcome::NameNotResolved;
    case CURLE_OPERATION_TIMEDOUT: return FetchOutcome::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return FetchOutcome::CertificateRefused;
    case CURLE_TOO_MANY_REDIRECTS: return FetchOutcome::HttpError;
    default: return FetchOutcome::NoConnection;
  }
}

}  // namespace

CurlFetcher::CurlFetcher() {
  // The handle is made only when global init succeeded; fetch checks it for null before using it.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) easy_ = curl_easy_init();
}

CurlFetcher::~CurlFetcher() {
  if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_global_cleanup();
}

FetchResult CurlFetcher::fetch(const FetchRequest& request, FetchSink& sink) {
  FetchResult result;
  CURL* easy = static_cast<CURL*>(easy_);
  if (easy == nullptr) {
    result.detail = "the HTTP library did not start";
    return result;
  }
  // A reset handle keeps its connections.
  curl_easy_reset(easy);
  // The watch starts before connecting, so connect time counts toward a stall.
  Transfer transfer{easy, &sink, request.from,
                    TransferWatch(settings_.timeoutSeconds, settings_.minRate, monotonicMs())};
  char errorText[CURL_ERROR_SIZE] = "";
  const long timeout = static_cast<long>(settings_.timeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // The first request and every redirect are both limited to HTTP and HTTPS.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Only the connect phase gets a library timeout. The rest of the transfer has no overall limit
  // and is ended only by watchTransfer.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
  // A server that stops sending, or sends too little: the library's own
  // low-speed check averages over seconds it keeps, so that it notices a
  // stall after a burst late and a drip never.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // The library calls this only because NOPROGRESS was set to 0 just before.
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watchTransfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "updater");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.certificates.empty()) {
    // CURL_BLOB_COPY makes the library keep its own copy, which is needed because blob goes out of
    // scope before the perform.
    curl_blob blob{const_cast<char*>(settings_.certificates.data()), settings_.certificates.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  std::string range;
  if (request.from > 0) {
    // An open range starts at the first missing byte: a from of 1000 sends "1000-", and a from of
    // 0 sends no range.
    range = std::to_string(request.from) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }
  curl_slist* headers = nullptr;
  // The validators from an earlier answer make the request conditional, so an unchanged file comes
  // back as 304.
  if (usableValidator(request.etag)) headers = curl_slist_append(headers, ("If-None-Match: " + request.etag).c_str());
  if (usableValidator(request.lastModified))
    headers = curl_slist_append(headers, ("If-Modified-Since: " + request.lastModified).c_str());
  if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  result.status = statusOf(easy);
  if (code != CURLE_OK) {
    // The sink's refusal is checked first, then the watch's verdict, then the library code, since
    // the first two surface only as an aborted transfer.
    result.outcome = transfer.stopped                                       ? FetchOutcome::Stopped
                     : transfer.verdict == TransferWatch::Verdict::Stalled ? FetchOutcome::Timeout
                     : transfer.verdict == TransferWatch::Verdict::TooSlow ? FetchOutcome::TooSlow
                                                                             : outcomeOf(code);
    result.detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return result;
  }
  // A 304 body is never written, because receive passes over non-2xx answers.
  if (result.status == 304) {
    result.outcome = FetchOutcome::NotModified;
    return result;
  }
  if (!successful(result.status)) {
    result.outcome = FetchOutcome::HttpError;
    return result;
  }
  // An empty body calls no write: it begins here.
  if (!transfer.begun && !begin(transfer, result.status)) {
    result.outcome = FetchOutcome::Stopped;
    return result;
  }
  result.outcome = FetchOutcome::Done;
  // Validators are kept only from a complete 200 answer, so a resumed 206 leaves them empty.
  if (result.status == 200) {
    result.etag = headerValue(easy, "ETag");
    result.lastModified = headerValue(easy, "Last-Modified");
  }
  return result;
}

bool CurlFetcher::fileUrl(const std::string& base, const std::string& name, std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       (std::string(scheme) == "http" || std::string(scheme) == "https");
  curl_free(scheme);
  char* path = nullptr;
  if (ok && curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
    std::string folder = path;
    if (folder.empty() || folder.back() != '/')
      ok = curl_url_set(u, CURLUPART_PATH, (folder + "/").c_str(), 0) == CURLUE_OK;
  }
  curl_free(path);
  // The name (letters, digits and "._+-~" only) resolved against the folder.
  ok = ok && curl_url_set(u, CURLUPART_URL, name.c_str(), 0) == CURLUE_OK;
  char* full = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
  if (ok) url = full;
  curl_free(full);
  curl_url_cleanup(u);
  return ok;
}
