#pragma once
// Random (version 4) UUIDs in their canonical text form: 36 characters,
// upper-case hexadecimal in groups of 8-4-4-4-12.

#include <string>

namespace tarnwick {

std::string randomUuidString();

}  // namespace tarnwick
