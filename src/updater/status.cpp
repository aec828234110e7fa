/*
 * Turns a failed fetch into the updater's exit status and prints one error line for it, naming the
 * URL through shownUrl. Each known failure outcome has its own line and status, and everything
 * else is reported as a lost connection.
 */
#include "updater/status.h"

#include "ui/console.h"

UpdaterStatus reportFetchFailure(Console& console, const std::string& url, const FetchResult& result,
                                 const FetchSettings& settings) {
  const std::string shown = shownUrl(url);
  const char* where = shown.c_str();
  const char* detail = result.detail.c_str();
  switch (result.outcome) {
    case FetchOutcome::NameNotResolved:
      error(console, "name not resolved: %s: %s", where, detail);
      return UpdaterStatus::NameNotResolved;
    case FetchOutcome::CertificateRefused:
      error(console, "certificate refused: %s: %s", where, detail);
      return UpdaterStatus::CertificateRefused;
    case FetchOutcome::HttpError:
      // Only a redirect status (300 to 399) adds the fetch detail to the line; for example, a 404
      // prints just "HTTP status 404: URL".
      if (result.status >= 300 && result.status <= 399)
        error(console, "HTTP status %ld: %s: %s", result.status, where, detail);
      else
        error(console, "HTTP status %ld: %s", result.status, where);
      return UpdaterStatus::HttpError;
    case FetchOutcome::Timeout:
      error(console, "timeout: %s: nothing came for %u seconds", where, settings.timeoutSeconds);
      return UpdaterStatus::Timeout;
    // A server that sends too little shares the Timeout exit status with one that sends nothing;
    // only the printed line tells the two apart.
    case FetchOutcome::TooSlow:
      error(console, "timeout: %s: less than %u bytes a second for %u seconds", where, settings.minRate,
            settings.timeoutSeconds);
      return UpdaterStatus::Timeout;
    // These outcomes, and any outcome the switch does not name, fall through to the no-connection
    // line and status below.
    case FetchOutcome::Done:
    case FetchOutcome::NotModified:
    case FetchOutcome::Stopped:
    case FetchOutcome::NoConnection: break;
  }
  error(console, "no connection: %s: %s", where, detail);
  return UpdaterStatus::NoConnection;
}
