// The private X servers start, answer on their own display and offer what the
// display, capture and input tests rely on.
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/Support/PrivateXServer.h"

namespace tarnwick::testing {
namespace {

// The reply also arrives for an unknown extension, with `present` at 0; it is null when the
// connection failed.
bool hasExtension(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_query_extension(c, static_cast<uint16_t>(name.size()), name.c_str());
  // xcb allocates replies with malloc, so free has to release them.
  std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
      xcb_query_extension_reply(c, cookie, nullptr), &std::free);
  return reply && reply->present;
}

TEST(PrivateXServer, DummyServerOffersSixteenOutputsAndTheExtensions) {
  PrivateXServer server(PrivateXServer::Kind::dummyOutputs);
  // Compares the text, as one side is a std::string.
  EXPECT_EQ(std::getenv("DISPLAY"), server.display());
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  for (const char* name : {"RANDR", "MIT-SHM", "DAMAGE", "XFIXES", "XTEST"}) EXPECT_TRUE(hasExtension(c, name)) << name;
  // The first screen's root window, which the RandR request below needs.
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::unique_ptr<xcb_randr_get_screen_resources_reply_t, decltype(&std::free)> resources(
      xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr), &std::free);
  ASSERT_TRUE(resources);
  // The resources list outputs whether or not they are connected, so the count covers the spare
  // ones too.
  EXPECT_EQ(xcb_randr_get_screen_resources_outputs_length(resources.get()), 16);
  xcb_disconnect(c);
}

TEST(PrivateXServer, TwoServersRunSideBySideAndStopWithTheirObjects) {
  std::string first;
  {
    // The block ends both servers before the check below; b goes first and restores the DISPLAY
    // that a had set.
    PrivateXServer a(PrivateXServer::Kind::framebuffer);
    PrivateXServer b(PrivateXServer::Kind::framebuffer);
    EXPECT_NE(a.display(), b.display());
    // Copied, since the server's own string dies with it.
    first = a.display();
  }
  xcb_connection_t* c = xcb_connect(first.c_str(), nullptr);
  // With the server gone the connection must carry an error.
  EXPECT_NE(xcb_connection_has_error(c), 0);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace tarnwick::testing
