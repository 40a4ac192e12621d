/*
 * Checks EventListeners. listen registers an event for a window label and a page callback number
 * and returns an event id. receivers lists the listeners an event reaches, drop_window removes one
 * window's listeners when it loads a new document, and unlisten removes by event id. Ids are not
 * reused, so a late unlisten leaves new listeners alone.
 */
#include "shell/event_listeners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::shell {
namespace {

// (window, page callback) of each listener the event reaches, in order.
std::vector<std::pair<std::string, unsigned>> reached(const EventListeners& listeners,
                                                      const std::string& event,
                                                      const std::string& target = {}) {
    std::vector<std::pair<std::string, unsigned>> found;
    // With an empty target, the event reaches the listeners of every window.
    for (const auto& l : listeners.receivers(event, target)) found.emplace_back(l.target_label, l.handler_id);
    return found;
}

TEST(TheEventListeners, ANewDocumentDropsItsWindowsListenersAndNoOthers) {
    EventListeners listeners;
    listeners.listen("update", "main", 5);
    listeners.listen("update", "other", 5);
    listeners.listen("focus", "main", 6);
    listeners.drop_window("main");
    EXPECT_EQ(reached(listeners, "update"), (std::vector<std::pair<std::string, unsigned>>{{"other", 5}}));
    EXPECT_TRUE(reached(listeners, "focus").empty());

    // The new document's own listener, with the same callback number, is reached once.
    listeners.listen("update", "main", 5);
    EXPECT_EQ(reached(listeners, "update", "main"),
              (std::vector<std::pair<std::string, unsigned>>{{"main", 5}}));
    // Both windows' listeners of "update" remain: "other" and the new one on "main".
    EXPECT_EQ(reached(listeners, "update").size(), 2u);
}

TEST(TheEventListeners, AnEventIdIsNeverGivenTwiceSoAnOldUnlistenLeavesNewListenersAlone) {
    EventListeners listeners;
    unsigned old_id = listeners.listen("update", "main", 5);
    listeners.drop_window("main");
    unsigned new_id = listeners.listen("update", "main", 5);
    EXPECT_NE(new_id, old_id);
    // The old document's page sends its unlisten late.
    listeners.unlisten("update", old_id);
    // The old id matched nothing, so the new listener stays.
    EXPECT_EQ(reached(listeners, "update").size(), 1u);
    listeners.unlisten("update", new_id);
    EXPECT_TRUE(reached(listeners, "update").empty());
}

}  // namespace
}  // namespace tessaly::shell
