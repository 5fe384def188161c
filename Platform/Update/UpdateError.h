#pragma once
// Why an update attempt failed. The description is a sentence for the user
// (the delegate logs it after "Update check failed: ").

#include <string>
#include <utility>

namespace tarnwick {

struct UpdateError {
  enum class Kind {
    feedUnreachable,   // the feed could not be fetched
    feedInvalid,       // the feed is not a well-formed update record
    signatureInvalid,  // the record's signature does not verify against our key
    downloadFailed,    // the archive could not be downloaded
    archiveMismatch,   // the archive's length or digest differs from the signed record
    archiveInvalid,    // the archive cannot be unpacked safely
    installFailed,     // the prepared program could not be put in place
  };

  Kind kind;
  std::string detail;

  static UpdateError make(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

  std::string description() const {
    std::string text;
    switch (kind) {
      case Kind::feedUnreachable: text = "The update feed could not be reached"; break;
      case Kind::feedInvalid: text = "The update feed is not valid"; break;
      case Kind::signatureInvalid: text = "The update is not signed by the publisher"; break;
      case Kind::downloadFailed: text = "The update could not be downloaded"; break;
      case Kind::archiveMismatch: text = "The downloaded update does not match its signature"; break;
      case Kind::archiveInvalid: text = "The downloaded update could not be unpacked"; break;
      case Kind::installFailed: text = "The update could not be installed"; break;
    }
    if (!detail.empty()) text += " (" + detail + ")";
    return text + ".";
  }

  friend bool operator==(const UpdateError& a, const UpdateError& b) { return a.kind == b.kind; }
};

}  // namespace tarnwick
