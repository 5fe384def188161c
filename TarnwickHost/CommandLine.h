#pragma once
// The host program's command line, read with Qt's command-line parser before
// the application object exists (so --help needs no display). The
// virtual-display helper's own switch is read earlier, by the helper.

#include <optional>

namespace tarnwick {

struct CommandLine {
  // Open the pairing window at start and print its code.
  bool pair = false;
  // Install or update the audio plug-in at start and start its plug-in host,
  // as the menu's Install button does.
  bool installAudioPlugIn = false;
  // Run as the short-lived copy that measures the encoder's capacity.
  bool measureEncoderCapacity = false;
  // Set when the program ends at once: 0 after --help (usage printed on
  // standard output), 2 after an argument it does not know (on standard error).
  std::optional<int> exitStatus;

  static CommandLine parse(int argc, char** argv);
};

}  // namespace tarnwick
