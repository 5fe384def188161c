#pragma once
// A log-out request for tests: counts the requests and answers as told.

#include "Platform/Desktop/SessionLogOut.h"

namespace tarnwick {

class RecordingSessionLogOut final : public SessionLogOut {
 public:
  bool requestLogOut() override {
    ++requests;
    return answers;
  }

  int requests = 0;
  bool answers = true;  // whether a confirming session service takes the request
};

}  // namespace tarnwick
