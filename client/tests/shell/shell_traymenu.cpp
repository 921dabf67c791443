// The main window's tray menu in-process, in trayer beside openbox: a right
// click on the icon opens the four items, read from the menu itself, and an
// item chosen by its label does its job.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "AboutWnd.h"
#include "MainWindowRig.h"
#include "SystemTray.h"
#include "Wait.h"
#include "Window.h"

namespace {

using testdesktop::RunTool;
using testdesktop::SpinMainContext;

std::vector<std::string> Labels(GtkWidget* pMenu) {
  std::vector<std::string> vecLabels;
  GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pMenu));
  for (GList* p = pChildren; p != nullptr; p = p->next) {
    const char* pszLabel = GTK_IS_MENU_ITEM(p->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(p->data)) : nullptr;
    vecLabels.push_back(pszLabel != nullptr ? pszLabel : "");
  }
  g_list_free(pChildren);
  return vecLabels;
}

std::string SelectedLabel(GtkWidget* pMenu) {
  GtkWidget* pItem = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(pMenu));
  const char* pszLabel = pItem != nullptr ? gtk_menu_item_get_label(GTK_MENU_ITEM(pItem)) : nullptr;
  return pszLabel != nullptr ? pszLabel : "";
}

TEST(ClientTrayMenu, FourLabelsInOrderAndAnItemChosenByItsLabel) {
  MainWindowRig rig;
  ASSERT_TRUE(rig.ok());
  testdesktop::SystemTray tray;
  ASSERT_TRUE(tray.ok());
  std::unique_ptr<CContextWnd> pWnd = rig.OpenWindow();
  ASSERT_NE(pWnd->status_icon, nullptr);
  ASSERT_TRUE(SpinMainContext([&] { return gtk_status_icon_is_embedded(pWnd->status_icon) != FALSE; }, 20));
  const std::string strIcon = tray.WaitForIcon(10);
  ASSERT_FALSE(strIcon.empty());
  EXPECT_STREQ(gtk_status_icon_get_tooltip_text(pWnd->status_icon), "网银客户端");

  RunTool({"xdotool", "mousemove", "--window", strIcon, "6", "6", "click", "3"});
  ASSERT_TRUE(SpinMainContext([&] { return pWnd->menu != nullptr && gtk_widget_get_mapped(pWnd->menu); }, 10));
  EXPECT_EQ(Labels(pWnd->menu), (std::vector<std::string>{"显示主界面", "检查更新", "关于", "退出"}));

  // Down until "关于" is the selected item, then Return: the About window.
  for (int i = 0; i < 8 && SelectedLabel(pWnd->menu) != "关于"; ++i) {
    const std::string strBefore = SelectedLabel(pWnd->menu);
    RunTool({"xdotool", "key", "Down"});
    SpinMainContext([&] { return SelectedLabel(pWnd->menu) != strBefore; }, 3);
  }
  ASSERT_EQ(SelectedLabel(pWnd->menu), "关于");
  RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(SpinMainContext([&] { return !gtk_widget_get_mapped(pWnd->menu); }, 10));
  EXPECT_TRUE(SpinMainContext([&] { return pWnd->m_pAboutWnd != nullptr; }, 10));
}

}  // namespace
