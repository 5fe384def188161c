/*
 * Takes a process's figures from text files under /proc, and finds its children by scanning the
 * numeric entries there. Both jobs go through statFields, which splits the stat line after the
 * command name, so an index into its result is the field number less 3. Nothing is kept between
 * calls: each file is opened anew, so the figures of one sample are read a moment apart.
 */
#include "bench/RealHost/ProcessSample.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::bench {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses: field 3 (state) comes first.
std::vector<std::string> statFields(pid_t pid) {
  const std::string text = readAll("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream words(text.substr(close + 1));
  for (std::string word; words >> word;) fields.push_back(word);
  return fields;
}

}  // namespace

ProcessSample ProcessSample::of(pid_t pid) {
  ProcessSample sample;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::vector<std::string> fields = statFields(pid);
  // Field 14 sits at index 11 and field 15 at index 12; with fewer than 13 entries cpuSeconds
  // keeps its -1.
  if (fields.size() > 12) {  // utime and stime are fields 14 and 15, in clock ticks
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    sample.cpuSeconds = ticks / double(sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(readAll(base + "/status"));
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // atof skips the blanks and stops at the unit: "VmRSS: 20480 kB" gives 20480, stored as 20 MB.
    const double value = std::atof(line.c_str() + colon + 1);
    if (key == "VmRSS") sample.residentMegabytes = value / 1024.0;
    if (key == "VmHWM") sample.peakResidentMegabytes = value / 1024.0;
    if (key == "Threads") sample.threads = std::int64_t(value);
  }
  if (DIR* folder = opendir((base + "/fd").c_str())) {
    // Counting must start from 0, not from the -1 that marks an unreadable folder.
    sample.openFiles = 0;
    while (dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++sample.openFiles;
    closedir(folder);
  }
  return sample;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    // Names that are not numbers, such as "self", become 0 and are skipped.
    const pid_t candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    const std::vector<std::string> fields = statFields(candidate);
    // The parent's pid is field 4, so index 1; a process that ended during the scan yields no
    // fields and is passed over.
    if (fields.size() > 1 && std::atoi(fields[1].c_str()) == pid) children.push_back(candidate);
  }
  closedir(proc);
  return children;
}

}  // namespace tarnwick::bench
