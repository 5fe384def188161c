/*
 * Checks posting and the permission request against a recording center, which keeps what was
 * posted and gives a preset answer.
 */
#include <gtest/gtest.h>

#include "Platform/Desktop/Fake/RecordingNotificationCenter.h"
#include "TarnwickHost/Control/Notifications.h"

namespace tarnwick {
namespace {

TEST(Notify, EachCallPostsASeparateNotificationWithSound) {
  RecordingNotificationCenter center;
  notify(center, "Paired with iPad", "");
  notify(center, "Paired with iPad", "");
  const auto posted = center.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].title, "Paired with iPad");
  EXPECT_EQ(posted[0].body, "");
  EXPECT_TRUE(posted[0].defaultSound);
  // UUID text is 32 hexadecimal digits and four hyphens. Different identifiers matter because a
  // repeated one could replace the earlier notification.
  EXPECT_EQ(posted[0].identifier.size(), 36u);
  EXPECT_NE(posted[0].identifier, posted[1].identifier);
}

TEST(NotificationPermission, OnlyARefusalIsLogged) {
  for (bool granted : {true, false}) {
    RecordingNotificationCenter center;
    // The answer is set before the request, and both answers must come from exactly one request.
    center.granted = granted;
    std::vector<std::string> lines;
    requestNotificationPermission(center, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(center.authorizationRequests, 1);
    if (granted) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines,
                std::vector<std::string>{"Notifications aren't allowed; connections are shown only in the menu bar"});
    }
  }
}

}  // namespace
}  // namespace tarnwick
