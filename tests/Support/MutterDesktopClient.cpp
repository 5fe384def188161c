/*
 * Drives mutter's remote-desktop interface over the session bus and runs wl-clipboard's programs
 * against the same desktop. The constructor stores the object path that CreateSession returns, and
 * call() addresses every later request to it. The session is started first, then the key is tapped
 * and the clipboard enabled, which offer() builds on. The two free functions need no session
 * object and pass the clipboard's bytes through files in the given folder.
 */
#include "tests/Support/MutterDesktopClient.h"

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwick::testing {

namespace {
constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
}  // namespace

MutterDesktopClient::MutterDesktopClient() : bus_(MutterBus::open()) {
  if (!bus_) throw std::runtime_error("no session bus");
  bus_->call(service, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
             [&](sd_bus_message* reply) {
               const char* text = nullptr;
               const int r = sd_bus_message_read(reply, "o", &text);
               if (r >= 0) path_ = text;
               return r;
             });
  if (!call("Start", nullptr)) throw std::runtime_error("the test's remote-desktop session did not start");
  // Press, then release: "u" takes the key code as 32 bits unsigned and "b" takes the state as an
  // int.
  for (const int pressed : {1, 0})
    call("NotifyKeyboardKeycode",
         [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", std::uint32_t(KEY_LEFTSHIFT), pressed); });
  // The 0 is the number of dictionary entries: no options are sent.
  if (!call("EnableClipboard", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }))
    throw std::runtime_error("mutter refused the test's clipboard");
}

// The members are destroyed after this body, so the bus is still there for the call.
MutterDesktopClient::~MutterDesktopClient() { call("Stop", nullptr); }

void MutterDesktopClient::offer(const std::vector<std::string>& mimes) {
  // Builds an a{sv} with a single entry, whose variant holds an array of strings: offering
  // text/plain sends "mime-types" with ["text/plain"]. Once a step fails, the rest are skipped and
  // its negative result is returned.
  call("SetSelection", [&](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "mime-types");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& mime : mimes)
      if (r >= 0) r = sd_bus_message_append(m, "s", mime.c_str());
    // Closes the string array, the variant, the entry and the dictionary, innermost first.
    for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
    return r;
  });
}

bool MutterDesktopClient::call(const char* member, const MutterBus::Writer& append) {
  return bus_->call(service, path_.c_str(), sessionInterface, member, append, nullptr);
}

ChildProcess waylandProgramCopies(const TemporaryFolder& folder, const std::string& mime, const std::string& bytes) {
  const std::string file = folder.path() + "/copy";
  std::ofstream(file, std::ios::binary) << bytes;
  // exec and --foreground keep wl-copy in the process that ChildProcess started, so stopping that
  // one ends the ownership. The type and the file arrive as $1 and $2 and need no quoting.
  return ChildProcess({"sh", "-c", "exec wl-copy --foreground --type \"$1\" < \"$2\"", "sh", mime, file});
}

std::string waylandProgramPastes(const TemporaryFolder& folder, const std::string& mime) {
  // Run to its end here: ChildProcess would reap it while polling and then
  // wait out its stop.
  const std::string file = folder.path() + "/paste";
  const std::string command = "timeout 10 wl-paste --no-newline --type '" + mime + "' > '" + file + "'";
  // timeout exits with a nonzero status when it has to end wl-paste, so a partly written file is
  // not returned.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tarnwick::testing
