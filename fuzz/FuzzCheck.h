#pragma once
// What a fuzz target does when a property it checks does not hold: abort, so
// libFuzzer keeps the input and the corpus replay fails.

#include <cstdlib>

namespace tarnwick::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace tarnwick::fuzz
