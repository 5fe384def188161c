// The loadable library's entry: the one process-wide driver object and the
// factory, the library's only exported symbol.

#include <dlfcn.h>

#include <string>

#include "Platform/Audio/PlugInInfo.h"
#include "TarnwickAudio/TarnwickAudioDriver.h"

namespace {

// The information file beside this library, found from the library's own path.
std::string informationFileBesideLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&informationFileBesideLibrary), &info) || !info.dli_fname) return {};
  return tarnwick::PlugInInfo::pathBeside(info.dli_fname);
}

tarnwick::audio::TarnwickAudioDriver& driver() {
  // Never destroyed: the audio server may call in until its process ends.
  static auto* instance = new tarnwick::audio::TarnwickAudioDriver({
      &tarnwick::audio::monotonicHostClock(),
      informationFileBesideLibrary,
      nullptr,
  });
  return *instance;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* TarnwickAudioCreate(void*, AudioValueRef requestedType) {
  return driver().create(requestedType);
}
