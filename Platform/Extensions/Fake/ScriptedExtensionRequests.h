#pragma once
// Extension requests for tests: records each submission and lets the test
// answer it through the delegate it was given.

#include <string>
#include <vector>

#include "Platform/Extensions/ExtensionRequests.h"

namespace tarnwick {

class ScriptedExtensionRequests final : public ExtensionRequests {
 public:
  struct Submission {
    bool activation;
    std::string identifier;
    std::weak_ptr<ExtensionRequestDelegate> delegate;
  };

  void submitActivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) override {
    submissions.push_back({true, identifier, std::move(delegate)});
  }
  void submitDeactivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) override {
    submissions.push_back({false, identifier, std::move(delegate)});
  }
  // The delegate of the newest submission.
  std::shared_ptr<ExtensionRequestDelegate> last() const { return submissions.back().delegate.lock(); }

  std::vector<Submission> submissions;
};

}  // namespace tarnwick
