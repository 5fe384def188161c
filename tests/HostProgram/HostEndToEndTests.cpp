// The host program as a user runs it, driven by the client library over
// loopback: on a private X server with the dummy driver, a user-mode
// PulseAudio with the audio plug-in and a private D-Bus, a device pairs with
// the printed code and streams the virtual display the host makes for it; its
// pointer and keys reach an X client window on that display, a tone played
// to "Speakers" comes back as audio, a file lands in Downloads marked as
// received, a clipboard image becomes the X clipboard's PNG, and a reconnect
// resumes on the kept display. A setting edited by another program takes
// effect within a second, and the terminal the host runs on shows its main
// events. The host's log tells each step, and SIGTERM ends it with status 0.
//
// The cases share one running host and run in the order written.

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/Branding.h"
#include "tests/HostProgram/HostEndToEndFixture.h"
#include "tests/Support/NoisePng.h"
#include "tests/Support/ToneCheck.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::PairedClient;
using testing::RunningHost;

constexpr const char* speakers = "org.tarnwick.audio.speakers";

// --- X11 -------------------------------------------------------------------

struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// A connection to the private X server for the test's own window.
class X11Client {
 public:
  X11Client() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("can't reach the X server");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~X11Client() { xcb_disconnect(connection_); }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  // Every output that shows a picture, with where it shows it.
  std::vector<std::pair<std::string, Rect>> outputs() const {
    std::vector<std::pair<std::string, Rect>> found;
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root()), nullptr);
    if (!resources) return found;
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources); ++i) {
      auto* output = xcb_randr_get_output_info_reply(
          connection_, xcb_randr_get_output_info(connection_, ids[i], resources->config_timestamp), nullptr);
      if (!output) continue;
      if (output->crtc) {
        auto* crtc = xcb_randr_get_crtc_info_reply(
            connection_, xcb_randr_get_crtc_info(connection_, output->crtc, resources->config_timestamp), nullptr);
        if (crtc && crtc->mode) {
          const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output));
          found.emplace_back(std::string(name, xcb_randr_get_output_info_name_length(output)),
                             Rect{crtc->x, crtc->y, crtc->width, crtc->height});
        }
        std::free(crtc);
      }
      std::free(output);
    }
    std::free(resources);
    return found;
  }

  xcb_atom_t atom(const std::string& name) const {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }

  // An undecorated window of one colour over `area`, with the input focus.
  xcb_window_t openWindow(Rect area, std::uint32_t colour, std::uint32_t events) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {colour, 1, events};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root(), static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
    return window;
  }

  // The next event accepted by `wanted`, or none after `limit`.
  template <typename Wanted>
  bool waitForEvent(Wanted wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool match = wanted(event);
        std::free(event);
        if (match) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The lower-case keysym of a keycode (the first of its keyboard mapping).
  std::uint32_t keysymOf(xcb_keycode_t keycode) const {
    auto* mapping =
        xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr);
    std::uint32_t keysym = 0;
    if (mapping && xcb_get_keyboard_mapping_keysyms_length(mapping) > 0)
      keysym = xcb_get_keyboard_mapping_keysyms(mapping)[0];
    std::free(mapping);
    return keysym;
  }

  // The CLIPBOARD selection converted to `target`, read by `window`.
  std::optional<std::vector<std::uint8_t>> clipboard(xcb_window_t window, const std::string& target) {
    const xcb_atom_t property = atom("TARNWICK_TEST_PASTE");
    const xcb_atom_t incr = atom("INCR");
    xcb_convert_selection(connection_, window, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    bool converted = false;
    if (!waitForEvent(
            [&](xcb_generic_event_t* e) {
              if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
              converted = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_ATOM_NONE;
              return true;
            },
            10s) ||
        !converted)
      return std::nullopt;
    std::vector<std::uint8_t> data;
    const auto readProperty = [&](bool& isIncr) {
      auto* reply = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28),
          nullptr);
      isIncr = reply && reply->type == incr;
      std::size_t length = 0;
      if (reply && !isIncr) {
        length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        data.insert(data.end(), bytes, bytes + length);
      }
      std::free(reply);
      xcb_flush(connection_);
      return length;
    };
    bool isIncr = false;
    readProperty(isIncr);
    if (!isIncr) return data;
    // Large data comes in pieces, each announced by a new value of the property.
    for (;;) {
      const bool arrived = waitForEvent(
          [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
          },
          10s);
      if (!arrived) return std::nullopt;
      bool ignored = false;
      if (readProperty(ignored) == 0) return data;
    }
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

// --- sound -----------------------------------------------------------------

// --- the fixture -------------------------------------------------------------

class HostEndToEndTest : public testing::HostEndToEndFixture {
 protected:
  static void SetUpTestSuite() {
    RunningHost::Options options;
    options.terminal = true;  // standard error is a terminal, as from a shell
    startHost(options);
  }
  static void TearDownTestSuite() { stopHost(); }

  // Connecting again streams the display kept since the log's size was `before`.
  static void connectsToTheKeptDisplay(std::size_t before) {
    ASSERT_TRUE(connected());
    EXPECT_TRUE(client->waitForFrames(3, 20s));
    EXPECT_TRUE(host->waitForLog(" Resuming on virtual display " + displayID + "\n", 10s, before))
        << host->logText().substr(before);
    const auto output = virtualOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->first, outputName);
  }
  // The output that shows the device's virtual display: the one that isn't DUMMY0.
  static std::optional<std::pair<std::string, Rect>> virtualOutput() {
    for (const auto& output : X11Client().outputs())
      if (output.first != "DUMMY0") return output;
    return std::nullopt;
  }

  static inline std::string outputName;
  static inline std::string displayID;
};

TEST_F(HostEndToEndTest, PairsWithThePrintedCodeAndStreamsTheVirtualDisplay) {
  ASSERT_EQ(host->port(), 47800);
  ASSERT_EQ(host->pairingCode().size(), 6u);
  logged(" Pairing window opened\n");
  const HostPairing pairing = client->pair(host->pairingCode());
  EXPECT_FALSE(pairing.hostID.empty());
  logged(" Paired with Test iPad (" + pairing.deviceID + ") from 127.0.0.1:");

  ASSERT_TRUE(connected());
  EXPECT_EQ(std::pair(info.width, info.height), std::pair(std::int64_t{2420}, std::int64_t{1668}));
  EXPECT_TRUE(
      info.features.contains(HostFeatures::fileTransfer | HostFeatures::clipboardImages | HostFeatures::macSound));
  // A still screen gives one picture and its few refinements, and under load
  // whatever changed while the display was made may all land in the first
  // picture: a window shown once the stream runs makes more frames follow.
  ASSERT_TRUE(client->waitForFrames(1, 20s)) << "no frame arrived; the host's log:\n" << host->logText();
  const auto shown = virtualOutput();
  ASSERT_TRUE(shown) << "no output shows the virtual display";
  X11Client x;
  const xcb_window_t window = x.openWindow({shown->second.x, shown->second.y, 64, 64}, 0x00FF00, 0);
  ASSERT_TRUE(client->waitForFrames(5, 20s)) << client->received().frameCount << " frames arrived; the host's log:\n"
                                             << host->logText();
  xcb_destroy_window(x.connection(), window);
  xcb_flush(x.connection());
  const auto frame = client->received().lastFrame;
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame.pixelBuffer.width(), std::size_t(info.width));
  EXPECT_EQ(frame->frame.pixelBuffer.height(), std::size_t(info.height));

  logged(" Client connected: Test iPad from 127.0.0.1:");
  logged(" Created virtual display ");
  std::smatch created;
  const std::string log = host->logText();
  ASSERT_TRUE(
      std::regex_search(log, created, std::regex(" Created virtual display ([0-9]+) \\(2420x1668 pixels at 2x")));
  displayID = created[1];
  logged(" Streaming 2420x1668 at ");
  logged(" First frame ");
  const auto output = virtualOutput();
  ASSERT_TRUE(output) << "no output shows the virtual display";
  outputName = output->first;
  EXPECT_EQ(std::pair(output->second.width, output->second.height), std::pair(2420u, 1668u));
}

TEST_F(HostEndToEndTest, PointerAndKeysReachAWindowOnTheVirtualDisplay) {
  ASSERT_TRUE(client->isConnected());
  const auto output = virtualOutput();
  ASSERT_TRUE(output);
  const Rect area = output->second;
  X11Client x;
  const xcb_window_t window =
      x.openWindow(area, 0xFF0000, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE);

  // The window shows in the stream: red is high Cr, low Cb.
  client->clearReceived();
  ASSERT_TRUE(client->waitFor(
      [](const PairedClient::Received& r) {
        if (!r.lastFrame || r.lastFrame->frame.pixelBuffer.format() != PixelFormat::nv12VideoRange) return false;
        const ImageBuffer& picture = r.lastFrame->frame.pixelBuffer;
        const ImagePlane chroma = picture.plane(1);
        const std::uint8_t* pair = chroma.data + (chroma.height / 2) * chroma.bytesPerRow + (chroma.width / 2) * 2;
        return pair[1] > 200 && pair[0] < 128;
      },
      20s))
      << "no frame showed the red window";

  // The pointer, in video pixels, lands where the display maps them.
  const std::int64_t px = 605, py = 417;
  const auto expectedX = area.x + std::int32_t(std::lround(double(px) * area.width / double(info.width)));
  const auto expectedY = area.y + std::int32_t(std::lround(double(py) * area.height / double(info.height)));
  client->send(RemoteInput::Pointer{px, py, {}});
  std::pair<int, int> last{-1, -1};
  EXPECT_TRUE(x.waitForEvent(
      [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7F) != XCB_MOTION_NOTIFY) return false;
        const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(e);
        last = {motion->root_x, motion->root_y};
        return motion->event == window && std::abs(motion->root_x - expectedX) <= 1 &&
               std::abs(motion->root_y - expectedY) <= 1;
      },
      10s))
      << "last motion at " << last.first << "," << last.second << "; expected " << expectedX << "," << expectedY;

  // Typed keys arrive as their keysyms, in order.
  std::vector<std::uint32_t> typed;
  const std::vector<std::uint32_t> keys{'h', 'i', '7'};
  for (std::uint32_t key : keys) {
    client->send(RemoteInput::Key{KeySym(key), true});
    client->send(RemoteInput::Key{KeySym(key), false});
  }
  x.waitForEvent(
      [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7F) != XCB_KEY_PRESS) return false;
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(e);
        if (press->event == window) typed.push_back(x.keysymOf(press->detail));
        return typed.size() == keys.size();
      },
      10s);
  EXPECT_EQ(typed, keys);
  xcb_destroy_window(x.connection(), window);
  xcb_flush(x.connection());
}

TEST_F(HostEndToEndTest, AToneOnSpeakersArrivesAsAudio) {
  ASSERT_TRUE(client->isConnected());
  std::string sink;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        host->runSoundTool({"pactl", "get-default-sink"}, &sink);
        return sink.rfind(speakers, 0) == 0;
      },
      10s))
      << "the default output is " << sink;
  logged(" Audio: session uses ");

  EXPECT_EQ(testing::playToneAndListen(*host, *client, [] { logged(" Audio: Mac sound playing to the iPad"); }), "");
}

TEST_F(HostEndToEndTest, AFileLandsInDownloadsMarkedAndAClipboardImageBecomesTheXClipboard) {
  ASSERT_TRUE(client->isConnected());
  const fs::path arrived = sendsAFileToDownloads();
  char publisher[64] = {};
  const ssize_t length = ::getxattr(arrived.c_str(), "user.xdg.publisher", publisher, sizeof publisher - 1);
  EXPECT_EQ(std::string(publisher, length > 0 ? std::size_t(length) : 0), Branding::hostAppName);

  // An image of three chunks.
  const std::vector<std::uint8_t> png = testing::noisePng(160, 300);
  ASSERT_GT(png.size(), 2u * 65536);
  client->send(RemoteInput::ClipboardImage{"public.png", ByteBuffer::copy(png)});
  logged(" Clipboard: an image from the client (" + std::to_string(png.size() / 1024) + " KB)");
  X11Client x;
  const xcb_window_t reader = x.openWindow({0, 0, 1, 1}, 0, XCB_EVENT_MASK_PROPERTY_CHANGE);
  std::optional<std::vector<std::uint8_t>> pasted;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        pasted = x.clipboard(reader, "image/png");
        return pasted && *pasted == png;
      },
      10s))
      << "the X clipboard holds " << (pasted ? pasted->size() : 0) << " bytes of image/png";
}

TEST_F(HostEndToEndTest, ReconnectingResumesOnTheKeptDisplay) {
  ASSERT_FALSE(outputName.empty());
  connectsToTheKeptDisplay(leavesAndTheDisplayIsKept(displayID));
}

// Asked to hand its display over and quit, the host leaves the kept display
// to the next instance, which takes it over from the helper; the paired
// device (its key is in the keyring) resumes on it.
TEST_F(HostEndToEndTest, ARestartedHostTakesOverTheKeptDisplay) {
  ASSERT_FALSE(displayID.empty());
  connectsToTheKeptDisplay(restartsAndTakesOverTheKeptDisplay(displayID));
}

// A setting edited by another program (here the test) takes effect within a
// second, as if changed in the settings window; a malformed edit is reported
// and left alone, and the earlier values stay in force.
TEST_F(HostEndToEndTest, AnEditedSettingTakesEffectWithinASecond) {
  std::size_t before = host->logText().size();
  host->settings().set("syncsClipboard", false);
  EXPECT_TRUE(host->waitForLog(" Clipboard sync switched off\n", 1s, before)) << host->logText().substr(before);

  const fs::path file = host->settingsFile();
  std::ifstream in(file, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string damaged = "{\"syncsClipboard\": tru";
  before = host->logText().size();
  // Replaced whole, as editors save, so no reader meets half a file.
  const auto replace = [&](const std::string& text) {
    const fs::path edited = file.string() + ".edited";
    std::ofstream(edited, std::ios::binary) << text;
    fs::rename(edited, file);
  };
  replace(damaged);
  EXPECT_TRUE(host->waitForLog(" The settings file \"" + file.string() + "\" is damaged (", 1s, before))
      << host->logText().substr(before);
  std::this_thread::sleep_for(300ms);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), damaged);
  EXPECT_EQ(host->logText().find("Clipboard sync switched", before), std::string::npos);

  replace(good);
  before = host->logText().size();
  host->settings().set("syncsClipboard", true);
  EXPECT_TRUE(host->waitForLog(" Clipboard sync switched on\n", 1s, before)) << host->logText().substr(before);
}

// Started from a terminal, the host told it its main events so far, one line
// each: the pairing, the pairing window closing, the sessions starting and
// ending, the received file; nothing else of its log.
TEST_F(HostEndToEndTest, TheTerminalShowsTheMainEvents) {
  const std::string text = host->terminalText();
  for (const std::string event :
       {"Paired with Test iPad (", "Pairing window closed", "Client connected: Test iPad from ",
        "Session ended: closed by client", "Saved notes.txt from Test iPad ("})
    EXPECT_TRUE(std::regex_search(
        text, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} " + std::regex_replace(event, std::regex("[()]"), "\\$&"))))
        << event << " is not on the terminal:\n"
        << text;
  EXPECT_EQ(text.find("Streaming "), std::string::npos) << text;
}

// Quit in the middle of a session: the host ends it and exits with 0.
TEST_F(HostEndToEndTest, QuitsCleanlyOnSigtermDuringASession) {
  ASSERT_TRUE(client->isConnected());
  client->clearReceived();
  ASSERT_TRUE(client->waitForFrames(1, 10s));
  quitsOnSigtermDuringTheSession();
}

}  // namespace
}  // namespace tarnwick
