// The updater's exit statuses, and the one line each failure of a fetch
// prints.
#pragma once

#include <string>

#include "updater/fetch.h"

struct Console;

enum class UpdaterStatus : int {
  Ok = 0,                  // done; check: nothing to download (up to date)
  Failed = 1,              // a file on flash could not be written or read
  Usage = 2,               // bad arguments or settings, no repository
  NoConnection = 3,        // no network, the server is down, the connection broke
  NameNotResolved = 4,
  CertificateRefused = 5,
  HttpError = 6,           // 404, 500, ... or too many redirects
  Timeout = 7,             // nothing came for the timeout, or too little over it
  IndexRefused = 8,        // its signature is not valid, or it is no index
  StaleIndex = 9,          // older (lower serial) than the last one accepted
  ChecksumMismatch = 10,   // a downloaded file is not what the index says
  NotPlanned = 11,         // a package named on the command line cannot be planned
  NoRoom = 28,             // the download folder lacks the room
  UpdatesAvailable = 100,  // check: there is something to download
  RootUnusable = 255,      // -r ROOT cannot be entered
};

// Prints the failure of fetching url (an error line, the URL without its
// credentials) and returns its status.
UpdaterStatus reportFetchFailure(Console& console, const std::string& url, const FetchResult& result,
                                 const FetchSettings& settings);
