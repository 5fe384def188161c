#pragma once
// What can go wrong with a settings file. The descriptions name the file and
// the system's reason but never a stored value, so they are safe to log.

#include <string>

namespace tarnwick {

struct SettingsFileError {
  enum class Kind {
    corrupt,       // the file is not a settings file we can read; kept as it is
    newerFormat,   // written by a newer version of the program; kept as it is
    unreadable,    // the system refused to read it
    notSaved,      // a change could not be written
    invalidText,   // a key or text is not valid UTF-8, so it cannot be stored
    invalidAppId,  // an application identifier that is not a plain file name
  };

  Kind kind;
  std::string file;    // the settings file (or the refused identifier)
  std::string reason;  // the parser's or the system's reason, without any stored value

  std::string description() const {
    switch (kind) {
      case Kind::corrupt:
        return "The settings file \"" + file + "\" is damaged (" + reason +
               "); it is kept as it is and changes are not saved.";
      case Kind::newerFormat:
        return "The settings file \"" + file +
               "\" was written by a newer version of the program; it is kept as it is and changes are not saved.";
      case Kind::unreadable: return "The settings file \"" + file + "\" can't be read: " + reason + ".";
      case Kind::notSaved: return "Couldn't save the settings in \"" + file + "\": " + reason + ".";
      case Kind::invalidText: return "Couldn't save a setting in \"" + file + "\": its key or text is not valid UTF-8.";
      case Kind::invalidAppId: return "\"" + file + "\" can't name a settings file.";
    }
    return {};
  }

  friend bool operator==(const SettingsFileError&, const SettingsFileError&) = default;
};

}  // namespace tarnwick
