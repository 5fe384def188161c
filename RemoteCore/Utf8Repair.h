#pragma once
// Turns bytes that should be UTF-8 into valid UTF-8, replacing each maximal
// subpart of an ill-formed sequence by one U+FFFD (the Unicode standard's
// recommended practice, so host and client agree on every byte string).

#include <string>
#include <string_view>

namespace tarnwick {

std::string repairUtf8(std::string_view bytes);

}  // namespace tarnwick
