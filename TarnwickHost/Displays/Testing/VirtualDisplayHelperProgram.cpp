// The helper mode alone, as the host program runs it, for tests that start
// real helper processes.
#include <cstdio>

#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

int main(int argc, char** argv) {
  tarnwick::VirtualDisplayHelper::runIfRequested(argc, argv, [] { return tarnwick::RandrDisplaySystem::connect(); });
  std::fprintf(stderr, "usage: %s --virtual-display WxH@S@R [name]\n", argv[0]);
  return 2;
}
