#pragma once
// Asks the desktop session to log the user out, through the session's own
// log-out that lets the user confirm (or cancel) first.

namespace tarnwick {

class SessionLogOut {
 public:
  virtual ~SessionLogOut() = default;
  // Returns once the session has taken the request; false when no session
  // service that confirms a log-out answered. Nothing is logged out without
  // the user's confirmation.
  virtual bool requestLogOut() = 0;
};

}  // namespace tarnwick
