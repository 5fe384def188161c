#pragma once
// The absolute path of this process's executable, read once from
// /proc/self/exe on the first call (so it still names the installed file
// after an update replaced it); empty when it can't be read.

#include <filesystem>

namespace tarnwick {

std::filesystem::path runningExecutable();

}  // namespace tarnwick
