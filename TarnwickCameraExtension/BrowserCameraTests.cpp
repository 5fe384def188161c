// Real browsers use the camera as a web video call does: headless Chromium
// and Firefox on a private PipeWire server with WirePlumber, reaching it
// through the desktop's camera portal on the private session bus (the real
// portal and permission store, with a stub access dialog that allows), open a
// local page that lists the cameras and reads the default one while the host
// feeds the camera's sink.
//
// Chromium reads PipeWire cameras only with the WebRtcPipeWireCamera feature,
// and headless it refuses camera access unless the media prompt is answered
// by --use-fake-ui-for-media-stream; as root it runs only without its
// sandbox. Firefox reads them only with "media.webrtc.camera.allow-pipewire",
// headless it needs "media.navigator.permission.disabled", and it prints the
// page's console only with "devtools.console.stdout.content".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "TarnwickCameraExtension/CameraIdentity.h"
#include "TarnwickCameraExtension/Testing/RunningCameraExtension.h"
#include "tests/Support/PipeWireCapture.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TemporaryFolder;

constexpr const char* cameraName = "Tarnwick Camera";
constexpr const char* desktopName = "tarnwicktest";
constexpr const char* accessBusName = "org.freedesktop.impl.portal.desktop.tarnwicktest";

// The camera portal with what it needs on the private bus: the permission
// store (keeping its table in the test's runtime folder) and the access
// dialog stub, chosen through a portal file of the test's own desktop.
class CameraPortal {
 public:
  CameraPortal(testing::PrivatePipeWire& server) {
    const std::string data = server.runtimeFolder() + "/data";
    const std::string portals = server.runtimeFolder() + "/portals";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(portals);
    std::ofstream(portals + "/" + desktopName + ".portal")
        << "[portal]\nDBusName=" << accessBusName
        << "\nInterfaces=org.freedesktop.impl.portal.Access;\nUseIn=" << desktopName << "\n";
    permissionStore_ = ChildProcess({"env", "XDG_DATA_HOME=" + data, "/usr/libexec/xdg-permission-store", "--replace"});
    wait(server, "org.freedesktop.impl.portal.PermissionStore");
    server.bus().startMock(TARNWICK_ACCESS_PORTAL_STUB, accessBusName);
    portal_ =
        ChildProcess({"env", "XDG_DESKTOP_PORTAL_DIR=" + portals, std::string("XDG_CURRENT_DESKTOP=") + desktopName,
                      "/usr/libexec/xdg-desktop-portal", "--replace"});
    wait(server, "org.freedesktop.portal.Desktop");
  }

 private:
  static void wait(testing::PrivatePipeWire& server, const std::string& name) {
    if (!testing::waitUntil([&] { return server.bus().hasOwner(name); }, 20s))
      throw std::runtime_error(name + " did not appear");
  }
  ChildProcess permissionStore_;
  ChildProcess portal_;
};

// A headless browser showing `page`, with a profile and home of its own; its
// output (which carries the page's console) is read line by line.
class Browser {
 public:
  enum class Kind { chromium, firefox };

  Browser(Kind kind, const std::string& page) : kind_(kind), home_("Browser") {
    const std::string profile = home_.path() + "/profile";
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "HOME=" + home_.path()};
    if (kind == Kind::chromium) {
      argv.insert(argv.end(), {"chromium", "--headless", "--no-sandbox", "--no-first-run", "--enable-logging=stderr",
                               "--user-data-dir=" + profile, "--enable-features=WebRtcPipeWireCamera",
                               "--use-fake-ui-for-media-stream", "file://" + page});
    } else {
      std::filesystem::create_directories(profile);
      std::ofstream(profile + "/user.js") << "user_pref(\"media.webrtc.camera.allow-pipewire\", true);\n"
                                          << "user_pref(\"media.navigator.permission.disabled\", true);\n"
                                          << "user_pref(\"devtools.console.stdout.content\", true);\n";
      argv.insert(argv.end(), {"firefox-esr", "--headless", "--no-remote", "--profile", profile, "file://" + page});
    }
    process_ = ChildProcess(std::move(argv), true);
  }

  // The JSON the page reported, or null when it reported nothing in `timeout`.
  nlohmann::json pageReport(std::chrono::milliseconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      const std::string line = process_.readLine(1s);
      log_ += line + "\n";
      if (auto text = consoleText(line); text.rfind(pageMarker, 0) == 0)
        return nlohmann::json::parse(text.substr(pageMarker.size()), nullptr, false);
    }
    return nullptr;
  }
  const std::string& log() const { return log_; }

 private:
  static constexpr std::string_view pageMarker = "CAMERA-PAGE ";

  // A console message in a line of output, else nothing. Chromium logs
  // `...:INFO:CONSOLE:12] "text", source: URL (12)`, Firefox
  // `console.log: "text"` with the text quoted as a JSON string.
  std::string consoleText(const std::string& line) const {
    if (kind_ == Kind::firefox) {
      const std::string prefix = "console.log: ";
      if (line.rfind(prefix, 0) != 0) return {};
      const auto text = nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
      return text.is_string() ? text.get<std::string>() : std::string();
    }
    const auto begin = line.find("CONSOLE");
    const auto open = line.find("] \"", begin);
    const auto close = line.rfind("\", source:");
    if (begin == std::string::npos || open == std::string::npos || close == std::string::npos || close < open + 3)
      return {};
    return line.substr(open + 3, close - open - 3);
  }

  Kind kind_;
  TemporaryFolder home_;
  ChildProcess process_;
  std::string log_;
};

class BrowserCamera : public ::testing::TestWithParam<Browser::Kind> {};

TEST_P(BrowserCamera, ListsTheCameraAndShowsTheHostsPictureAt720p) {
  const testing::QuadrantColours sent{{{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {128, 128, 128}}};
  testing::PrivatePipeWire server;
  testing::RunningCameraExtension extension(TARNWICK_CAMERA_EXTENSION_PATH);
  ASSERT_TRUE(testing::waitUntil([] { return !testing::cameraNode(cameraName).is_null(); }, 10s));
  CameraPortal portal(server);
  testing::HostCameraFeed host(server.runtimeFolder(), testing::quadrantCameraImage(sent));

  Browser browser(GetParam(), TARNWICK_CAMERA_PAGE);
  const nlohmann::json report = browser.pageReport(60s);
  ASSERT_TRUE(report.is_object()) << browser.log();
  ASSERT_FALSE(report.contains("error")) << report.dump() << "\n" << browser.log();
  EXPECT_NE(std::find(report["cameras"].begin(), report["cameras"].end(), cameraName), report["cameras"].end())
      << report.dump();
  EXPECT_EQ(report["label"], cameraName);
  EXPECT_EQ(report["width"], cameraWidth);
  EXPECT_EQ(report["height"], cameraHeight);
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t c = 0; c < 3; ++c)
      // The browser's YUV-to-RGB conversion rounds a step or two.
      EXPECT_NEAR(report["quadrants"][q][c].get<double>(), sent[q][c], 4.0)
          << "quadrant " << q << " component " << c << ": " << report.dump();

  EXPECT_EQ(extension.stop(), "");
}

std::string browserName(const ::testing::TestParamInfo<Browser::Kind>& browser) {
  return browser.param == Browser::Kind::chromium ? "Chromium" : "Firefox";
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserCamera, ::testing::Values(Browser::Kind::chromium, Browser::Kind::firefox),
                         browserName);

}  // namespace
}  // namespace tarnwick
