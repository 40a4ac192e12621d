/*
 * Checks three pieces declared for the window. keep_select_and_copy prunes a WebKit context menu
 * in place and says whether to show it. ReloadBudget limits how many loads it allows within a
 * sliding span, and start_page_address builds the start address under the program's own origin.
 * menu_of and actions_of build and read the menus, and each case releases the menu it made.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/bridge_message.h"

namespace tessaly::shell {
namespace {

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
        actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    return actions;
}

// NO_ACTION in the list stands for a separator.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions) {
        webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                             ? webkit_context_menu_item_new_separator()
                                             : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

TEST(TheContextMenu, KeepsSelectingAndCopyingAndNothingThatLeavesThePage) {
    struct Case {
        const char* what;
        std::vector<WebKitContextMenuAction> offered;
        std::vector<WebKitContextMenuAction> kept;
    };
    // Whatever is offered, only Copy and Select All stay, in that order. Copy stays only when
    // offered; Select All is always there and is added when absent. Separators and navigation,
    // link, editing and inspect items are all removed.
    const Case cases[] = {
        {"text with a selection",
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"text without a selection",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
          WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"a link",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_COPY},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"an editable field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
    };
    for (const auto& c : cases) {
        WebKitContextMenu* menu = menu_of(c.offered);
        EXPECT_TRUE(keep_select_and_copy(menu)) << c.what;
        EXPECT_EQ(actions_of(menu), c.kept) << c.what;
        // The menu from menu_of belongs to the test, which releases it.
        g_object_unref(menu);
    }
}

TEST(TheContextMenu, DoesNotOpenWhereWebKitOffersNothing) {
    // Where the page cancelled the event WebKit still asks, with an empty menu at the place of the
    // last one: adding Select All to it would open that menu there.
    WebKitContextMenu* menu = menu_of({});
    // An empty menu stays empty and is not shown.
    EXPECT_FALSE(keep_select_and_copy(menu));
    EXPECT_TRUE(actions_of(menu).empty());
    g_object_unref(menu);
}

TEST(TheReloadBudget, AllowsAFewLoadsWithinItsSpanAndMoreOnceTheyAgeOut) {
    using namespace std::chrono_literals;
    ASSERT_EQ(ReloadBudget::kReloads, 3u);
    const std::chrono::milliseconds span = ReloadBudget::kSpan;
    // With three loads per span, loads at 0, 1s and 2s fill the budget, so 3s and span minus 1ms
    // are refused. At exactly the span the load at 0 has aged out, so a load counts only while
    // younger than the span. At span plus 1ms the 1s load still counts; at span plus 2s it and the
    // 2s load have aged out. Were the refused attempts counted, the load at the span would also be
    // refused.
    const struct {
        std::chrono::milliseconds after;  // since the first
        bool allowed;
    } steps[] = {
        {0ms, true},          // one
        {1s, true},           // two
        {2s, true},           // three
        {3s, false},          // a fourth within the span
        {span - 1ms, false},  // the first still counts
        {span, true},         // it has aged out
        {span + 1ms, false},  // the second has not
        {span + 2s, true},    // the second and the third have
    };
    // take is given explicit times rather than reading the clock, so the trace is exact.
    const auto first = ReloadBudget::Clock::time_point{} + 1h;
    ReloadBudget budget;
    for (const auto& step : steps)
        EXPECT_EQ(budget.take(first + step.after), step.allowed) << step.after.count() << " ms";
}

TEST(TheStartPage, IsLoadedWithTheDefaultLogoQueryOnlyWhenAsked) {
    const struct {
        std::string page;
        bool default_logo;
        std::string address;
    } cases[] = {
        {"index.html", false, "tessaly://localhost/index.html"},
        {"index.html", true, "tessaly://localhost/index.html?logo=default"},
        // A page's own query gives way; its fragment stays last.
        {"index.html?x=1", true, "tessaly://localhost/index.html?logo=default"},
        {"index.html#top", true, "tessaly://localhost/index.html?logo=default#top"},
        {"index.html?x=1#a?b", true, "tessaly://localhost/index.html?logo=default#a?b"},
        {"", true, "tessaly://localhost/?logo=default"},
    };
    for (const auto& c : cases) {
        // With the default logo, logo=default replaces the page's own query and goes before the
        // fragment. A question mark after the hash stays part of the fragment, and an empty page
        // gives the root.
        auto address = start_page_address(c.page, c.default_logo);
        EXPECT_EQ(address, c.address) << c.page;
        // The bridge answers it: the page is the program's own.
        EXPECT_TRUE(is_local_page(address)) << address;
    }
}

}  // namespace
}  // namespace tessaly::shell
