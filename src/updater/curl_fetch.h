// The updater's fetcher: HTTP and HTTPS through libcurl, with certificate
// verification always on, redirects followed (to HTTP and HTTPS only), the
// proxy variables of the environment honoured (http_proxy, https_proxy,
// all_proxy, no_proxy) and one connection kept across fetches.
#pragma once

#include "updater/fetch.h"

class CurlFetcher : public Fetcher {
 public:
  CurlFetcher();
  ~CurlFetcher() override;
  CurlFetcher(const CurlFetcher&) = delete;
  CurlFetcher& operator=(const CurlFetcher&) = delete;

  // False when the library could not be started.
  bool ready() const { return easy_ != nullptr; }

  void configure(const FetchSettings& settings) override { settings_ = settings; }
  FetchResult fetch(const FetchRequest& request, FetchSink& sink) override;
  bool fileUrl(const std::string& base, const std::string& name, std::string& url) override;

 private:
  void* easy_ = nullptr;
  FetchSettings settings_;
};
