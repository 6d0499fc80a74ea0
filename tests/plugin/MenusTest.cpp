// What PluginInit builds in the host: the items in the host's menus, the toolbar
// button and the plug-in's own menu, and how it copes when the host refuses parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "FakeHost.h"
#include "PluginModule.h"
#include "win32.h"

namespace {

class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = std::make_unique<PluginModule>(PluginModulePath());
    ASSERT_TRUE(module_->Ok()) << module_->Error();
  }
  void Start() { ASSERT_TRUE(module_->Start(host_)); }
  bool WasWrapped(const void* proc) const {
    return std::find(host_.callbacksCreated.begin(), host_.callbacksCreated.end(), proc) !=
           host_.callbacksCreated.end();
  }
  int CountIn(AVMenu menu, AVMenuItem item, AVMenuIndex index) const {
    return static_cast<int>(std::count(menu->items.begin(), menu->items.end(),
                                       std::make_pair(item, index)));
  }

  FakeHost host_;
  std::unique_ptr<PluginModule> module_;
};

struct MenuItemRow {
  const char* menu;
  const char* title;
  const char* name;
  AVMenuIndex index;
  const char* command;  // items running the same command share one procedure
  bool computeEnabled;
  ASBool longMenusOnly;
};

const MenuItemRow kMenuItems[] = {
    {"UsingExtensions", "Traxel", "ADBE:Traxel", APPEND_MENUITEM, "help", false, 0},
    {"AboutExtensions", "Traxel...", "ADBE:AboutTraxel", APPEND_MENUITEM, "about", false, 0},
    {"ADBE:TraxelMenu", "&Export", "ADBE:Traxel_Export", 0, "export", true, 1},
    {"ADBE:TraxelMenu", "&Help", "ADBE:Traxel_Help", 1, "help", true, 1},
    {"ADBE:TraxelMenu", "&About", "ADBE:Traxel_About", 2, "about", true, 1},
};

TEST_F(MenusTest, MakesEveryMenuItemAsListed) {
  Start();
  std::map<std::string, AVExecuteProc> commands;
  AVComputeEnabledProc enabled = nullptr;
  for (const MenuItemRow& row : kMenuItems) {
    SCOPED_TRACE(row.name);
    AVMenuItem item = host_.FindMenuItem(row.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, row.title);
    EXPECT_EQ(item->submenu, nullptr);
    EXPECT_EQ(item->longMenusOnly, row.longMenusOnly);
    EXPECT_EQ(item->shortcut, NO_SHORTCUT);
    EXPECT_EQ(item->flags, 0);
    EXPECT_EQ(item->icon, nullptr);
    EXPECT_EQ(item->owner, host_.ExtensionID());

    AVMenu menu = host_.FindMenu(row.menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(CountIn(menu, item, row.index), 1);

    EXPECT_EQ(item->executeSet, 1);
    ASSERT_NE(item->execute, nullptr);
    EXPECT_EQ(item->executeData, nullptr);
    EXPECT_TRUE(WasWrapped(reinterpret_cast<void*>(item->execute)));
    auto known = commands.emplace(row.command, item->execute);
    EXPECT_EQ(known.first->second, item->execute) << "one procedure per command";

    if (row.computeEnabled) {
      EXPECT_EQ(item->computeEnabledSet, 1);
      ASSERT_NE(item->computeEnabled, nullptr);
      EXPECT_EQ(item->computeEnabledData, nullptr);
      EXPECT_TRUE(WasWrapped(reinterpret_cast<void*>(item->computeEnabled)));
      EXPECT_EQ(item->computeEnabled(nullptr), 1);
      if (enabled == nullptr) enabled = item->computeEnabled;
      EXPECT_EQ(item->computeEnabled, enabled);
    } else {
      // The host's default decides for the items in its own menus.
      EXPECT_EQ(item->computeEnabledSet, 0);
    }
  }
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_NE(commands["export"], commands["help"]);
  EXPECT_NE(commands["help"], commands["about"]);
  EXPECT_NE(commands["export"], commands["about"]);

  // The toolbar button runs Export, always enabled.
  AVToolButton button = host_.FindButton("ADBE:Traxel");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->execute, commands["export"]);
  EXPECT_EQ(button->computeEnabled, enabled);
  EXPECT_EQ(host_.trapCalls, 0);
  EXPECT_TRUE(host_.alerts.empty());
}

TEST_F(MenusTest, AddsItsMenuToTheMenubarAndReleasesOnlyTheHostMenus) {
  Start();
  AVMenu menu = host_.FindMenu("ADBE:TraxelMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title, "Traxel");
  EXPECT_EQ(menu->owner, host_.ExtensionID());
  EXPECT_TRUE(menu->onMenubar);
  EXPECT_EQ(menu->menubarIndex, 8);
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].first->name, "ADBE:Traxel_Export");
  EXPECT_EQ(menu->items[1].first->name, "ADBE:Traxel_Help");
  EXPECT_EQ(menu->items[2].first->name, "ADBE:Traxel_About");
  EXPECT_EQ(menu->released, 0);  // the host owns it from now on

  for (const char* name : {"UsingExtensions", "AboutExtensions"}) {
    AVMenu hostMenu = host_.FindMenu(name);
    ASSERT_NE(hostMenu, nullptr);
    EXPECT_EQ(hostMenu->acquired, 1) << name;
    EXPECT_EQ(hostMenu->released, 1) << name;
  }
}

TEST_F(MenusTest, PutsItsButtonBeforeTheEndOfTheToolsGroup) {
  Start();
  AVToolButton button = host_.FindButton("ADBE:Traxel");
  AVToolButton end = host_.FindButton("endToolsGroup");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(button->longOnly, 1);
  EXPECT_EQ(button->isSeparator, 0);
  EXPECT_EQ(button->before, 1);
  EXPECT_EQ(button->other, end);
  auto at = std::find(host_.toolbarOrder.begin(), host_.toolbarOrder.end(), button);
  ASSERT_NE(at, host_.toolbarOrder.end());
  ASSERT_NE(at + 1, host_.toolbarOrder.end());
  EXPECT_EQ(*(at + 1), end);
  EXPECT_EQ(button->helpText, "Activates Traxel command");
  EXPECT_EQ(button->executeSet, 1);
  EXPECT_EQ(button->executeData, nullptr);
  EXPECT_EQ(button->computeEnabledSet, 1);
  EXPECT_EQ(button->computeEnabledData, nullptr);

  // Its icon is the module's bitmap 102.
  BITMAP info{};
  ASSERT_EQ(GetObjectA(button->icon, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 20);
  EXPECT_EQ(info.bmHeight, 20);
  EXPECT_EQ(info.bmBitsPixel, 4);
}

TEST_F(MenusTest, AddsTheButtonWithoutAReferenceWhenTheToolbarHasNoEndOfTools) {
  host_.RemoveEndToolsGroup();
  Start();
  AVToolButton button = host_.FindButton("ADBE:Traxel");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->added);
  EXPECT_EQ(button->before, 1);
  EXPECT_EQ(button->other, nullptr);
  EXPECT_TRUE(host_.alerts.empty());
}

struct MissingHostMenu {
  const char* menu;
  const char* lostItem;
  const char* keptItem;
};

class MissingHostMenuTest : public MenusTest,
                            public ::testing::WithParamInterface<MissingHostMenu> {};

TEST_P(MissingHostMenuTest, SkipsTheItemOfAHostMenuThatDoesNotExist) {
  host_.RemoveHostMenu(GetParam().menu);
  Start();
  EXPECT_EQ(host_.FindMenuItem(GetParam().lostItem), nullptr);
  EXPECT_NE(host_.FindMenuItem(GetParam().keptItem), nullptr);
  EXPECT_NE(host_.FindMenuItem("ADBE:Traxel_Export"), nullptr);
  EXPECT_NE(host_.FindButton("ADBE:Traxel"), nullptr);
  EXPECT_TRUE(host_.alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    HostMenus, MissingHostMenuTest,
    ::testing::Values(MissingHostMenu{"UsingExtensions", "ADBE:Traxel", "ADBE:AboutTraxel"},
                      MissingHostMenu{"AboutExtensions", "ADBE:AboutTraxel", "ADBE:Traxel"}));

TEST_F(MenusTest, SaysSoWhenItsMenuCannotBeMadeAndKeepsTheRest) {
  host_.failMenuNew = true;
  Start();  // the plug-in still loads
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0], "Unable to create the Traxel menu");
  for (const char* name : {"ADBE:Traxel_Export", "ADBE:Traxel_Help", "ADBE:Traxel_About"}) {
    EXPECT_EQ(host_.FindMenuItem(name), nullptr) << name;
  }
  EXPECT_NE(host_.FindMenuItem("ADBE:Traxel"), nullptr);
  EXPECT_NE(host_.FindMenuItem("ADBE:AboutTraxel"), nullptr);
  EXPECT_NE(host_.FindButton("ADBE:Traxel"), nullptr);
}

TEST_F(MenusTest, LeavesOutAnItemThatCannotBeMade) {
  host_.failMenuItemNew = {"ADBE:Traxel_Help"};
  Start();
  AVMenu menu = host_.FindMenu("ADBE:TraxelMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].first->name, "ADBE:Traxel_Export");
  EXPECT_EQ(menu->items[0].second, 0);
  EXPECT_EQ(menu->items[1].first->name, "ADBE:Traxel_About");
  EXPECT_EQ(menu->items[1].second, 2);
  EXPECT_TRUE(menu->onMenubar);
  EXPECT_TRUE(host_.alerts.empty());
}

}  // namespace
