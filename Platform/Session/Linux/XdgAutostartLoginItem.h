#pragma once
// The login item as an XDG autostart entry: <autostart folder>/<id>.desktop,
// whose Exec line runs the program's executable. The desktop session starts
// every entry of that folder at login unless it is hidden or disabled.

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Session/LoginItem.h"

namespace tarnwick {

class XdgAutostartLoginItem final : public LoginItem {
 public:
  // `identifier` names the entry's file; `name` is shown by the desktop's
  // list of startup programs.
  XdgAutostartLoginItem(std::string identifier, std::string name, std::filesystem::path executable,
                        std::filesystem::path autostartFolder = defaultAutostartFolder());

  std::optional<std::string> registerItem() override;
  std::optional<std::string> unregisterItem() override;
  bool isEnabled() override;

  const std::filesystem::path& entryPath() const { return entry_; }

  // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
  static std::filesystem::path defaultAutostartFolder();
  // `program` as one Exec argument: quoted, with the characters that the
  // quoting and the key file format reserve escaped. None when it cannot be
  // written (not UTF-8, or a control character other than tab, line feed
  // and carriage return).
  static std::optional<std::string> execArgument(const std::string& program);

 private:
  std::string name_;
  std::filesystem::path executable_;
  std::filesystem::path folder_;
  std::filesystem::path entry_;
};

}  // namespace tarnwick
