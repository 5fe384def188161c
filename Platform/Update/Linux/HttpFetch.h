#pragma once
// Blocking HTTP(S) transfers for the updater, run on its work thread. Only
// https addresses are fetched, and plain http only to a loopback host (a
// local mirror or a test server); redirects stay on https. Certificates are
// verified by libcurl against the system's trust store.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick {

bool isAllowedUpdateAddress(const std::string& url);

// The body of `url`, at most `maximum` bytes. Throws Failure<UpdateError>
// (feedUnreachable) on any failure, including a non-200 answer.
std::string fetchUpdateFeed(const std::string& url, std::size_t maximum, const std::atomic<bool>& stop);

// Downloads `url` to `destination` (created or truncated), stopping at
// `maximum` bytes. `progress(received)` is called as bytes arrive. Throws
// Failure<UpdateError> (downloadFailed).
void downloadUpdateArchive(const std::string& url, const std::filesystem::path& destination, std::uint64_t maximum,
                           const std::function<void(std::uint64_t)>& progress, const std::atomic<bool>& stop);

}  // namespace tarnwick
