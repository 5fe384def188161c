/*
 * Loads an audio server plug-in into this process and plays the server's part towards it. The
 * constructor checks the information file, loads the library, obtains the driver interface and
 * initializes it; the other methods need that driver. Calls go both ways: properties, timing and
 * I/O go out through the driver's function table, while the plug-in calls back through the host
 * table for storage and change notices. devices() keeps only the devices that doIO can serve with
 * one float buffer.
 */
#include "Platform/Audio/AudioPlugInHost.h"

#include <dlfcn.h>

#include <cstddef>

#include "Base/Error.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PlugInInfo.h"

namespace tarnwick::audio {

namespace {
constexpr uint32_t global = kAudioObjectPropertyScopeGlobal;

// Uses the main element, and the global scope unless the caller names another.
AudioObjectPropertyAddress address(uint32_t selector, uint32_t scope = global) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

// Takes the stored length instead of looking for a terminator. A key that is not a string would
// give empty text, so the callbacks refuse those first.
std::string keyText(AudioValueRef key) {
  return AudioValueIsString(key) ? std::string(key->u.string.bytes, key->u.string.length) : std::string();
}
}  // namespace

// The binding pairs the callback table with this object's address. The plug-in keeps a pointer
// into it, so the object must stay at one address while the driver is in use.
AudioPlugInHost::AudioPlugInHost(const std::string& libraryPath, PlugInStorage& storage, PropertyListener listener)
    : binding_{{propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage}, this},
      storage_(storage),
      listener_(std::move(listener)) {
  const std::string infoPath = PlugInInfo::pathBeside(libraryPath);
  const auto info = PlugInInfo::read(infoPath);
  if (!info) raise(AudioError::plugIn("The plug-in's information file " + infoPath + " can't be read."));
  // Checked before loading, because dlopen already runs the library's initializers. A missing type
  // also fails the comparison.
  if (PlugInInfo::value(*info, "PlugInType") != kAudioServerPlugInTypeUUIDString)
    raise(AudioError::plugIn("The plug-in at " + libraryPath + " is not an audio server plug-in."));
  const std::string factory = PlugInInfo::value(*info, "Factory").value_or("");
  // The symbol is the last word of the value: "abc makeDriver" gives "makeDriver". A missing value
  // or a trailing blank leaves it empty and is rejected.
  const size_t blank = factory.find_last_of(" \t");
  const std::string symbol = blank == std::string::npos ? factory : factory.substr(blank + 1);
  if (symbol.empty()) raise(AudioError::plugIn("The plug-in's information file names no factory."));

  // Immediate binding makes an unresolved symbol fail here and not in a later call. Local scope
  // keeps the plug-in's symbols from libraries loaded afterwards.
  library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) raise(AudioError::plugIn(std::string("The plug-in can't be loaded: ") + dlerror()));
  auto create = reinterpret_cast<AudioServerPlugInFactory>(dlsym(library_, symbol.c_str()));
  if (!create) raise(AudioError::plugIn("The plug-in has no factory named " + symbol + "."));

  AudioValueRef type = AudioUUIDCreate(AudioUUIDBytes kAudioServerPlugInTypeUUIDBytes);
  void* unknown = create(nullptr, type);
  AudioValueRelease(type);
  if (!unknown) raise(AudioError::plugIn("The plug-in's factory refused the audio server plug-in type."));
  // The factory returns a pointer to a pointer to the function table, hence the extra indirection;
  // the outer pointer is the first argument of each call.
  auto table = *static_cast<AudioServerPlugInDriverInterface**>(unknown);
  void* driver = nullptr;
  const HRESULT queried =
      table->QueryInterface(unknown, AudioUUIDBytes kAudioServerPlugInDriverInterfaceUUIDBytes, &driver);
  table->Release(unknown);  // the factory's reference; the query holds its own
  if (queried != 0 || !driver) raise(AudioError::plugIn("The plug-in offers no driver interface."));
  driver_ = static_cast<AudioServerPlugInDriverRef>(driver);
  // The plug-in may call back from inside Initialize, so storage and listener are already set by
  // then. A failure is kept in initializeStatus_ and does not throw.
  initializeStatus_ = (*driver_)->Initialize(driver_, &binding_.table);
}

AudioPlugInHost::~AudioPlugInHost() {
  if (driver_) (*driver_)->Release(driver_);
  // The library stays loaded: a plug-in may keep threads or values alive for
  // the life of the process, as it would in any audio server.
}

AudioPlugInHost& AudioPlugInHost::self(AudioServerPlugInHostRef host) {
  // The host pointer is the address of binding_.table. The cast works only while table is the
  // first member of a standard-layout Binding.
  return *reinterpret_cast<const Binding*>(host)->owner;
}

OSStatus AudioPlugInHost::propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, uint32_t count,
                                            const AudioObjectPropertyAddress* addresses) {
  // A null list is accepted when the count is zero, and the listener then gets an empty list. The
  // listener runs on the thread the plug-in calls from.
  if (!addresses && count) return kAudioHardwareIllegalOperationError;
  AudioPlugInHost& me = self(host);
  if (me.listener_) me.listener_(object, {addresses, addresses + count});
  return 0;
}

OSStatus AudioPlugInHost::copyFromStorage(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef* out) {
  // Both checks come before storage is touched. After them the status is 0 whatever the storage
  // returned.
  if (!AudioValueIsString(key) || !out) return kAudioHardwareIllegalOperationError;
  *out = self(host).storage_.copy(keyText(key));
  return 0;
}

OSStatus AudioPlugInHost::writeToStorage(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef data) {
  if (!AudioValueIsString(key)) return kAudioHardwareIllegalOperationError;
  // The storage reports only success or failure, so each failed write reaches the plug-in as the
  // same unspecified error.
  return self(host).storage_.write(keyText(key), data) ? 0 : kAudioHardwareUnspecifiedError;
}

OSStatus AudioPlugInHost::deleteFromStorage(AudioServerPlugInHostRef host, AudioValueRef key) {
  if (!AudioValueIsString(key)) return kAudioHardwareIllegalOperationError;
  return self(host).storage_.remove(keyText(key)) ? 0 : kAudioHardwareUnspecifiedError;
}

bool AudioPlugInHost::readWord(AudioObjectID object, uint32_t selector, uint32_t scope, uint32_t& value) const {
  const AudioObjectPropertyAddress a = address(selector, scope);
  uint32_t size = 0;
  // Exactly four bytes must come back; success with another size counts as unreadable. Callers may
  // use value only when this is true.
  return (*driver_)->GetPropertyData(driver_, object, 0, &a, 0, nullptr, 4, &size, &value) == 0 && size == 4;
}

std::vector<uint32_t> AudioPlugInHost::readList(AudioObjectID object, uint32_t selector, uint32_t scope) const {
  const AudioObjectPropertyAddress a = address(selector, scope);
  uint32_t size = 0;
  if ((*driver_)->GetPropertyDataSize(driver_, object, 0, &a, 0, nullptr, &size) != 0) return {};
  // The spare slot keeps data() pointing at real memory when the list is empty. A size of 8
  // allocates three entries, and the resize after the read leaves two.
  std::vector<uint32_t> entries(size / 4 + 1);
  // size is passed by value as the capacity and by address for the bytes written, so a list that
  // shrank between the two calls is trimmed correctly.
  if ((*driver_)->GetPropertyData(driver_, object, 0, &a, 0, nullptr, size, &size, entries.data()) != 0) return {};
  entries.resize(size / 4);
  return entries;
}

std::string AudioPlugInHost::readString(AudioObjectID object, uint32_t selector) const {
  const AudioObjectPropertyAddress a = address(selector);
  AudioValueRef value = nullptr;
  uint32_t size = 0;
  if ((*driver_)->GetPropertyData(driver_, object, 0, &a, 0, nullptr, sizeof value, &size, &value) != 0) return {};
  std::string text = AudioValueIsString(value) ? std::string(value->u.string.bytes, value->u.string.length) : "";
  // The read hands over a reference, so the value is released once its text is copied, whatever
  // its type.
  AudioValueRelease(value);
  return text;
}

std::vector<AudioDeviceDescription> AudioPlugInHost::devices() const {
  std::vector<AudioDeviceDescription> devices;
  // A failed list read looks like an empty list, so the result is then empty. A device that does
  // not qualify is skipped without an error.
  for (AudioObjectID id : readList(kAudioObjectPlugInObject, kAudioPlugInPropertyDeviceList, global)) {
    AudioDeviceDescription d;
    d.device = id;
    d.uid = readString(id, kAudioDevicePropertyDeviceUID);
    d.name = readString(id, kAudioObjectPropertyName);
    uint32_t hidden = 0;
    d.isHidden = readWord(id, kAudioDevicePropertyIsHidden, global, hidden) && hidden;
    const std::vector<uint32_t> inputs = readList(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
    const std::vector<uint32_t> outputs = readList(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
    d.isInput = !inputs.empty();
    // Equal emptiness means no streams at all or streams in both directions. With several streams
    // in one direction, the first is used.
    if (inputs.empty() == outputs.empty()) continue;  // one stream in one direction is all this server runs
    d.stream = d.isInput ? inputs.front() : outputs.front();
    uint32_t canBeDefault = 0;
    d.canBeDefault =
        readWord(id, kAudioDevicePropertyDeviceCanBeDefaultDevice,
                 d.isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput, canBeDefault) &&
        canBeDefault;
    const AudioObjectPropertyAddress formatAddress = address(kAudioStreamPropertyVirtualFormat);
    AudioStreamBasicDescription format{};
    uint32_t size = 0;
    if ((*driver_)->GetPropertyData(driver_, d.stream, 0, &formatAddress, 0, nullptr, sizeof format, &size, &format) !=
        0)
      continue;
    // doIO passes a float buffer, so anything but 32-bit float PCM with one to eight channels is
    // left out.
    if (format.formatID != kAudioFormatLinearPCM || !(format.formatFlags & kAudioFormatFlagIsFloat) ||
        format.bitsPerChannel != 32 || format.channelsPerFrame == 0 || format.channelsPerFrame > 8)
      continue;
    d.channels = format.channelsPerFrame;
    d.sampleRate = format.sampleRate;
    devices.push_back(std::move(d));
  }
  return devices;
}

OSStatus AudioPlugInHost::startIO(AudioObjectID device) { return (*driver_)->StartIO(driver_, device, 0); }
OSStatus AudioPlugInHost::stopIO(AudioObjectID device) { return (*driver_)->StopIO(driver_, device, 0); }

// The driver's seed is read and dropped, so callers see only the sample time and the host time.
OSStatus AudioPlugInHost::zeroTimeStamp(AudioObjectID device, double& sampleTime, uint64_t& hostTime) const {
  uint64_t seed = 0;
  return (*driver_)->GetZeroTimeStamp(driver_, device, 0, &sampleTime, &hostTime, &seed);
}

// A failed query counts as no. The in-place answer is required by the call but not used.
bool AudioPlugInHost::willDo(AudioObjectID device, uint32_t operation) const {
  bool willDo = false, inPlace = true;
  return (*driver_)->WillDoIOOperation(driver_, device, 0, operation, &willDo, &inPlace) == 0 && willDo;
}

// Wraps the operation in begin and end calls. If begin fails, the operation is skipped and the
// buffer is not passed on. The end call is made either way, and its own status is ignored, so the
// result is that of begin or of the operation.
OSStatus AudioPlugInHost::doIO(const AudioDeviceDescription& device, uint32_t operation, uint32_t frames,
                               const AudioServerPlugInIOCycleInfo& cycle, float* buffer) {
  AudioServerPlugInDriverInterface& table = **driver_;
  OSStatus status = table.BeginIOOperation(driver_, device.device, 0, operation, frames, &cycle);
  if (status == 0)
    status = table.DoIOOperation(driver_, device.device, device.stream, 0, operation, frames, &cycle, buffer, nullptr);
  table.EndIOOperation(driver_, device.device, 0, operation, frames, &cycle);
  return status;
}

}  // namespace tarnwick::audio
