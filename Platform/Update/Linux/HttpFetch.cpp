/*
 * Runs blocking libcurl transfers that pass their bytes to a sink: a string for the feed, a file
 * for the archive. Both public functions fill in a Transfer and call get(), which checks the
 * address, sets the limits and returns a failure as text, and they throw that text as an
 * UpdateError of their own kind. The Transfer is what libcurl's callbacks share with the caller:
 * one callback enforces the byte limit as data arrives, the other polls the stop flag.
 */
#include "Platform/Update/Linux/HttpFetch.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "Base/Error.h"
#include "Platform/Update/UpdateError.h"

namespace tarnwick {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  // Whichever thread fetches first does the global set-up, and others wait for it to finish.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Uses libcurl's own parser, so the address check and the transfer agree on what the host is.
std::optional<UrlParts> parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts result;
  for (auto [part, field] : {std::pair{CURLUPART_SCHEME, &result.scheme}, std::pair{CURLUPART_HOST, &result.host}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *field = text;
    // The text belongs to the caller and must go back through curl_free once copied.
    curl_free(text);
  }
  return result;
}

struct Transfer {
  const std::atomic<bool>* stop;
  std::uint64_t maximum;
  std::uint64_t received = 0;
  bool tooLarge = false;
  std::function<bool(const char*, std::size_t)> sink;
};

std::size_t write(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t n = size * count;
  // A block that would pass the limit is refused whole: with a maximum of 1000 and 900 received,
  // 200 more bytes never reach the sink. Returning fewer bytes than offered makes libcurl end the
  // transfer.
  if (transfer.received + n > transfer.maximum) {
    transfer.tooLarge = true;
    return 0;
  }
  // Counted before the sink runs, because the archive's sink reports this total as progress.
  transfer.received += n;
  return transfer.sink(data, n) ? n : 0;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(context)->stop->load() ? 1 : 0;
}

// Runs one GET; returns an error text, empty on success.
std::string get(const std::string& url, Transfer& transfer) {
  if (!isAllowedUpdateAddress(url)) return "only https addresses are used";
  initialiseCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return "no transfer handle";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Plain http can stay in this list because the check above has already confined it to loopback
  // hosts; redirects are held to https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Give up on a transfer slower than 1 KB/s for a minute.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Without this libcurl would not call the progress function, and the stop flag would go
  // unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode code = curl_easy_perform(c);
  // These two come first because libcurl reports them as a general write or callback error, which
  // would hide the real cause.
  if (transfer.tooLarge) return "larger than expected";
  if (transfer.stop->load()) return "stopped";
  if (code != CURLE_OK) return curl_easy_strerror(code);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An error page such as a 404 is a completed transfer to libcurl, and its body has already
  // reached the sink; the callers throw, so it is not used.
  if (status != 200) return "HTTP status " + std::to_string(status);
  return {};
}

}  // namespace

bool isAllowedUpdateAddress(const std::string& url) {
  const auto p = parts(url);
  if (!p) return false;
  if (p->scheme == "https") return true;
  return p->scheme == "http" && (p->host == "127.0.0.1" || p->host == "[::1]" || p->host == "localhost");
}

std::string fetchUpdateFeed(const std::string& url, std::size_t maximum, const std::atomic<bool>& stop) {
  std::string body;
  Transfer transfer{&stop, maximum, 0, false, [&](const char* data, std::size_t n) {
                      body.append(data, n);
                      return true;
                    }};
  if (auto error = get(url, transfer); !error.empty())
    raise(UpdateError::make(UpdateError::Kind::feedUnreachable, error));
  return body;
}

void downloadUpdateArchive(const std::string& url, const std::filesystem::path& destination, std::uint64_t maximum,
                           const std::function<void(std::uint64_t)>& onProgress, const std::atomic<bool>& stop) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(destination.c_str(), "wb"), &std::fclose);
  if (!file) raise(UpdateError::make(UpdateError::Kind::downloadFailed, "cannot create " + destination.string()));
  Transfer transfer{&stop, maximum, 0, false, nullptr};
  // Assigned after construction because the lambda refers to the transfer itself.
  transfer.sink = [&](const char* data, std::size_t n) {
    if (std::fwrite(data, 1, n, file.get()) != n) return false;
    onProgress(transfer.received);
    return true;
  };
  auto error = get(url, transfer);
  // Pushes out buffered bytes while a failure, such as a full disk, can still be reported; the
  // result of fclose is lost in the deleter.
  if (error.empty() && std::fflush(file.get()) != 0) error = "cannot write " + destination.string();
  if (!error.empty()) raise(UpdateError::make(UpdateError::Kind::downloadFailed, error));
}

}  // namespace tarnwick
