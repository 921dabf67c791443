// DevTools entries of the context menu and the keys the client takes before
// the page, driven through xdotool on a private display.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "BrowserRig.h"
#include "HeldKeys.h"
#include "SimpleHandler.h"
#include "Window.h"

using testdesktop::RunTool;

namespace {

const char kPage[] =
    "<script>window.keys = []; document.addEventListener('keydown', function(e) {"
    " window.keys.push(e.key); });</script><body style='height:100%'><p>page</p></body>";

class DevToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pRig = new BrowserRig(); }
  static void TearDownTestSuite() { delete s_pRig; }
  void SetUp() override {
    ASSERT_TRUE(s_pRig->ok());
    m_pHandler = new SimpleHandler(true);
    m_pView = s_pRig->OpenMain(*m_pHandler, s_pRig->Page("keys.html", kPage));
    g_signal_connect(m_pView, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(p);
                     }),
                     &m_nLoads);
    m_strWindow = BrowserRig::XWindowId(GTK_WIDGET(m_pView));
    RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
    gtk_widget_grab_focus(GTK_WIDGET(m_pView));
    BrowserRig::Spin([] { return false; }, 1);
  }
  void TearDown() override {
    if (m_pView != nullptr) m_pHandler->CloseDevTools(m_pView);
    WaitDevTools(false);
    s_pRig->SetDebugSwitch(false);
    s_pRig->CloseWindows();
    delete m_pHandler;
  }

  // Runs xdotool, then lets the events arrive.
  static void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunTool(argv);
    BrowserRig::Spin([] { return false; }, 1);
  }
  // A key on the page's window, which DevTools may have taken the focus from.
  void PressOnPage(const std::string& strKey) {
    RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
    gtk_widget_grab_focus(GTK_WIDGET(m_pView));
    Xdo({"key", strKey});
  }
  // DevTools on screen: the inspector's own view, mapped.
  bool DevToolsVisible() {
    WebKitWebViewBase* pInspector =
        webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(m_pView));
    return pInspector != nullptr && gtk_widget_get_mapped(GTK_WIDGET(pInspector));
  }
  // DevTools open in a window of their own, not docked in the page's.
  bool DevToolsInOwnWindow() {
    WebKitWebViewBase* pInspector =
        webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(m_pView));
    if (pInspector == nullptr) return false;
    GtkWidget* pTop = gtk_widget_get_toplevel(GTK_WIDGET(pInspector));
    return GTK_IS_WINDOW(pTop) && pTop != gtk_widget_get_toplevel(GTK_WIDGET(m_pView)) &&
           gtk_widget_get_visible(pTop);
  }
  // Open means drawn: until DevTools' own page has painted, its web process
  // is still running the inspector's scripts, and closing DevTools then
  // closes that process's connection while it is busy; on a loaded machine
  // it cannot stop within WebKit's 10 s and is killed by SIGTRAP.
  bool WaitDevTools(bool bVisible) {
    // Drawing the view costs: a look every 100 ms leaves the CPU to WebKit.
    gint64 nNextLook = 0;
    return BrowserRig::Spin(
        [&] {
          if (!bVisible) return !DevToolsVisible();
          if (!DevToolsVisible() || g_get_monotonic_time() < nNextLook) return false;
          nNextLook = g_get_monotonic_time() + 100000;
          return BrowserRig::Drawn(GTK_WIDGET(
              webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(m_pView))));
        },
        30);
  }
  std::string PageKeys() { return BrowserRig::Eval(m_pView, "window.keys.join(',')"); }

  // The visible menu's labels after a right click on the page (empty when
  // no menu shows up); *ppMenu gets the menu.
  std::vector<std::string> RightClickMenu(GtkMenuShell** ppMenu) {
    // DevTools' own window may cover the page.
    RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
    Xdo({"mousemove", "--window", m_strWindow, "200", "200"});
    Xdo({"click", "3"});
    GtkWidget* pMenu = nullptr;
    BrowserRig::Spin(
        [&] {
          GList* pAll = gtk_window_list_toplevels();
          for (GList* p = pAll; p != nullptr; p = p->next) {
            GtkWidget* pChild = gtk_bin_get_child(GTK_BIN(p->data));
            if (pChild != nullptr && GTK_IS_MENU(pChild) && gtk_widget_get_visible(pChild))
              pMenu = pChild;
          }
          g_list_free(pAll);
          return pMenu != nullptr;
        },
        3);
    std::vector<std::string> labels;
    if (pMenu == nullptr) return labels;
    GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
    for (GList* p = pItems; p != nullptr; p = p->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(p->data))
        labels.push_back("-");
      else if (GTK_IS_MENU_ITEM(p->data))
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(p->data)) ?: "");
    }
    g_list_free(pItems);
    if (ppMenu != nullptr) *ppMenu = GTK_MENU_SHELL(pMenu);
    return labels;
  }
  // Right-clicks and chooses the entry labelled strLabel.
  bool ChooseFromMenu(const std::string& strLabel) {
    GtkMenuShell* pMenu = nullptr;
    RightClickMenu(&pMenu);
    if (pMenu == nullptr) return false;
    bool bFound = false;
    GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
    for (GList* p = pItems; p != nullptr; p = p->next)
      if (GTK_IS_MENU_ITEM(p->data) &&
          g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(p->data)), strLabel.c_str()) == 0) {
        gtk_menu_shell_activate_item(pMenu, GTK_WIDGET(p->data), TRUE);
        bFound = true;
      }
    g_list_free(pItems);
    BrowserRig::Spin([] { return false; }, 1);
    return bFound;
  }

  static BrowserRig* s_pRig;
  SimpleHandler* m_pHandler = nullptr;
  WebKitWebView* m_pView = nullptr;
  std::string m_strWindow;
  int m_nLoads = 0;
};

BrowserRig* DevToolsTest::s_pRig = nullptr;

TEST_F(DevToolsTest, NoMenuWithTheSwitchOff) {
  s_pRig->SetDebugSwitch(false);
  EXPECT_TRUE(RightClickMenu(nullptr).empty());
}

TEST_F(DevToolsTest, MenuEntriesOpenAndCloseDevTools) {
  s_pRig->SetDebugSwitch(true);
  GtkMenuShell* pMenu = nullptr;
  const std::vector<std::string> labels = RightClickMenu(&pMenu);
  ASSERT_GT(labels.size(), 5u);
  const std::vector<std::string> tail(labels.end() - 5, labels.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-", "_Show DevTools", "Close DevTools", "-",
                                             "Inspect _Element"}));
  int nInspect = 0;
  for (const std::string& s : labels) nInspect += s.find("Inspect") != std::string::npos;
  EXPECT_EQ(nInspect, 1);
  EXPECT_NE(labels.front(), "-");  // WebKit's own entries come first
  gtk_menu_shell_deactivate(pMenu);

  ASSERT_TRUE(ChooseFromMenu("_Show DevTools"));
  EXPECT_TRUE(WaitDevTools(true));
  EXPECT_TRUE(DevToolsInOwnWindow());
  ASSERT_TRUE(ChooseFromMenu("Close DevTools"));
  EXPECT_TRUE(WaitDevTools(false));
  ASSERT_TRUE(ChooseFromMenu("Inspect _Element"));
  EXPECT_TRUE(WaitDevTools(true));
}

TEST_F(DevToolsTest, F12NeverReachesThePageWithTheSwitchOff) {
  s_pRig->SetDebugSwitch(false);
  PressOnPage("F12");
  PressOnPage("a");
  EXPECT_EQ(PageKeys(), "a");
  EXPECT_FALSE(DevToolsVisible());
}

TEST_F(DevToolsTest, F5ReloadsOncePerPress) {
  const int nBefore = m_nLoads;
  PressOnPage("F5");
  EXPECT_TRUE(BrowserRig::Spin([&] { return m_nLoads == nBefore + 1; }, 10));
  BrowserRig::Spin([] { return false; }, 2);
  EXPECT_EQ(m_nLoads, nBefore + 1);
}

TEST_F(DevToolsTest, F12TogglesWithTheSwitchOnAndTheMenuClose) {
  s_pRig->SetDebugSwitch(true);
  PressOnPage("F12");
  EXPECT_TRUE(WaitDevTools(true));
  PressOnPage("F12");
  EXPECT_TRUE(WaitDevTools(false));
  // Closed through the menu: the next F12 only resets the toggle.
  PressOnPage("F12");
  EXPECT_TRUE(WaitDevTools(true));
  ASSERT_TRUE(ChooseFromMenu("Close DevTools"));
  EXPECT_TRUE(WaitDevTools(false));
  PressOnPage("F12");
  BrowserRig::Spin([] { return false; }, 2);
  EXPECT_FALSE(DevToolsVisible());
  PressOnPage("F12");
  EXPECT_TRUE(WaitDevTools(true));
}

// Only the left-hand Control and Shift open DevTools with the switch off.
TEST_F(DevToolsTest, ControlShiftF12OpensDevToolsOnlyWithTheLeftKeys) {
  s_pRig->SetDebugSwitch(false);
  const struct {
    const char* control;
    const char* shift;
    bool opens;
  } cases[] = {
      {"Control_R", "Shift_R", false},
      {"Control_L", "Shift_L", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + "+" + c.shift);
    RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
    gtk_widget_grab_focus(GTK_WIDGET(m_pView));
    // By keycode: xdotool would press Control_L with Control_R.
    testdesktop::HeldKeys held({c.control, c.shift});
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(held.Tap("F12"));
    if (c.opens) {
      EXPECT_TRUE(WaitDevTools(true));
      EXPECT_TRUE(DevToolsInOwnWindow());
    } else {
      BrowserRig::Spin([] { return false; }, 2);
      EXPECT_FALSE(DevToolsVisible());
    }
  }
}

}  // namespace
