// The diagnosis page: where results land in the list, folding, the buttons
// while a pass runs, and the end texts of scan and repair passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DetectionRig.h"
#include "GtkDisplayTest.h"
#include "LoadingWnd.h"
#include "LoadingWndRig.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Wait.h"

namespace {

using loadwndtest::LabelColour;
using loadwndtest::LabelText;

// Reads the row's own visible flag, which folding changes. It does not depend on the window being
// mapped, so rows can be checked before anything is drawn.
bool Shown(Node* pNode) { return gtk_widget_get_visible(GTK_WIDGET(pNode->data().list_elment_)); }

// Keeps child order, so comparing the result with a whole vector checks the number and order of
// the items as well as their texts.
std::vector<std::string> ChildTexts(Node* pFolder) {
  std::vector<std::string> texts;
  for (int i = 0; i < pFolder->num_children(); ++i)
    texts.push_back(LabelText(pFolder->child(i)->data().ListItem_.label));
  return texts;
}

// Hidden rows count too: a list whose folders are all still hidden gives 5. The GList is a fresh
// copy that must be freed, while the row widgets stay owned by the list box.
int RowCount(CLoadingWnd& wnd) {
  GList* pRows = gtk_container_get_children(GTK_CONTAINER(wnd.m_pList->widget()));
  const int n = static_cast<int>(g_list_length(pRows));
  g_list_free(pRows);
  return n;
}

class LoadingWndListTest : public GtkDisplayTest {
 protected:
  void SetUp() override {
    GtkDisplayTest::SetUp();
    ASSERT_TRUE(m_site.server->ok());
    m_rig.InstallDpkg();
    // Installing "gone" takes a second: time to press buttons meanwhile.
    m_rig.InstallInstallers("gone", "1.0", 1.0);
    // These versions equal the ones OpenDiagnosis asks for, so "gone" is the only package that
    // fails. The expected counts of one error and one installed file rest on this.
    m_rig.SetInstalled("tool", "1.0");
    m_rig.SetInstalled("keydrv", "2.0");
  }

  // A template because CSetup and CUSBKey are filled through the same field names. Every entry
  // gets the URL and digest of the "gone" package whatever its id, which is enough as long as
  // "gone" is the only one repaired.
  template <typename Entry>
  Entry Package(const char* pszAppId, const char* pszDesc, const char* pszVersion) {
    Entry entry;
    entry.m_strAppId = pszAppId;
    entry.m_strDesc = pszDesc;
    entry.m_strDescEN = pszAppId;
    entry.m_strLastVersion = pszVersion;
    entry.m_strVerCompareRule = "1";
    entry.m_strDownloadURL = m_site.server->Url("/files/gone_1.0_all.deb");
    entry.m_strDigest = m_site.strDigest;
    return entry;
  }

  // The page's diagnosis: the window on its diagnosis page, no gate.
  void OpenDiagnosis(CLoadingWnd& wnd) {
    wnd.SetLoadingWndTabType(TAB_SYSDIAG);
    wnd.InitLoadingWnd();
    wnd.m_cdc.m_Bank.m_vectorSetup = {Package<CSetup>("tool", "工具", "1.0"), Package<CSetup>("gone", "缺失", "1.0")};
    wnd.m_cdc.m_Bank.m_vectorUSBkey = {Package<CUSBKey>("keydrv", "钥匙驱动", "2.0")};
    // Points at the bank inside the window object itself, so the entries live as long as the
    // window. They are filled in above, before InitAllTestItem prepares the test items.
    wnd.m_cdc.m_pBank = &wnd.m_cdc.m_Bank;
    wnd.InitListView();
    wnd.m_cdc.InitAllTestItem();
  }
  // Waits up to 30 seconds for the worker, then runs the main loop for one more second so that
  // reports still queued reach the widgets before the caller checks them. The result is taken
  // before that extra second, whose condition is never true.
  static bool PassEnds(CLoadingWnd& wnd) {
    const bool bEnded = testdesktop::SpinMainContext([&] { return !wnd.IsPassRunning(); }, 30);
    testdesktop::SpinMainContext([] { return false; }, 1);
    return bEnded;
  }

  envtest::DetectionRig m_rig;
  loadwndtest::PackageSite m_site{"gone_1.0_all.deb"};
};

// One scan covers the operating system, two packages and a key driver. A failed item lands in the
// error folder instead of the folder of its kind, so "gone" must be missing from the set-up
// folder.
TEST_F(LoadingWndListTest, ResultsLandInTheirFolders) {
  CLoadingWnd wnd(nullptr);
  OpenDiagnosis(wnd);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(wnd.m_pTabNoteBook)), 1);
  // Five folder rows, all hidden until their first item.
  EXPECT_EQ(RowCount(wnd), 5);
  for (Node* pFolder : {wnd.m_pError, wnd.m_pWaring, wnd.m_pSystem, wnd.m_pSetup, wnd.m_pUsbkey})
    EXPECT_FALSE(Shown(pFolder));
  EXPECT_EQ(LabelColour(wnd.m_pError->data().ListItem_.label), "rgb(255,0,0)");
  EXPECT_EQ(LabelColour(wnd.m_pWaring->data().ListItem_.label), "rgb(255,202,0)");

  wnd.AllItemsScan();
  ASSERT_TRUE(PassEnds(wnd));
  // The machine running the test decides this result, so the expectation is derived from it: 2
  // puts the item in the warning folder, 1 in the system folder, and the other of the two folders
  // must stay hidden.
  const int nOs = wnd.m_cdc.m_itemList[0].m_nTestResult;
  const std::string strOs = "[操作系统]" + wnd.m_cdc.m_itemList[0].m_strTestItemResult;
  EXPECT_EQ(ChildTexts(wnd.m_pError), std::vector<std::string>({"[缺失]未安装"}));
  EXPECT_EQ(ChildTexts(wnd.m_pSetup), std::vector<std::string>({"[工具]已安装 版本号：1.0"}));
  EXPECT_EQ(ChildTexts(wnd.m_pUsbkey), std::vector<std::string>({"[钥匙驱动]已安装 版本号：2.0"}));
  EXPECT_EQ(ChildTexts(nOs == 2 ? wnd.m_pWaring : wnd.m_pSystem), std::vector<std::string>({strOs}));
  EXPECT_EQ(Shown(wnd.m_pWaring), nOs == 2);
  EXPECT_EQ(Shown(wnd.m_pSystem), nOs == 1);
  for (Node* pFolder : {wnd.m_pError, wnd.m_pSetup, wnd.m_pUsbkey}) EXPECT_TRUE(Shown(pFolder));
  // Each item sits right below its folder, with its state icon.
  for (Node* pFolder : {wnd.m_pError, wnd.m_pSetup, wnd.m_pUsbkey}) {
    Node* pItem = pFolder->child(0);
    // Row indexes count hidden rows as well, so the difference is exactly 1 even when folders in
    // between are not shown.
    EXPECT_EQ(gtk_list_box_row_get_index(pItem->data().list_elment_),
              gtk_list_box_row_get_index(pFolder->data().list_elment_) + 1);
    // The image keeps ownership of this pixbuf, so it is not released here.
    GdkPixbuf* pIcon = gtk_image_get_pixbuf(GTK_IMAGE(pItem->data().ListItem_.image_state));
    ASSERT_NE(pIcon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pIcon), 16);
    EXPECT_FALSE(gtk_widget_get_visible(pItem->data().ListItem_.button));
  }

  // Only "gone" is counted; a warning about the operating system does not raise the number.
  EXPECT_EQ(LabelText(wnd.m_pLabelcontext), "检测结束，有1项目需要修复!");
  EXPECT_EQ(LabelColour(wnd.m_pLabelcontext), "rgb(255,0,0)");
  EXPECT_TRUE(gtk_widget_get_visible(wnd.m_pButtonRepair));
  EXPECT_FALSE(gtk_widget_get_visible(wnd.m_pButtonScan));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wnd.m_pButtonClose)), "忽略");

  // A folder row folds and unfolds its items; an item row does nothing.
  GtkListBox* pBox = GTK_LIST_BOX(wnd.m_pList->widget());
  Node* pItem = wnd.m_pSetup->child(0);
  // Emitting the signal directly runs the row handler without needing pointer input or focus. The
  // first emission folds the folder, the second unfolds it.
  g_signal_emit_by_name(pBox, "row-activated", wnd.m_pSetup->data().list_elment_);
  EXPECT_FALSE(Shown(pItem));
  g_signal_emit_by_name(pBox, "row-activated", wnd.m_pSetup->data().list_elment_);
  EXPECT_TRUE(Shown(pItem));
  g_signal_emit_by_name(pBox, "row-activated", pItem->data().list_elment_);
  EXPECT_TRUE(Shown(pItem));
  EXPECT_TRUE(Shown(wnd.m_pSetup));
}

// Buttons during a pass print their console line and change nothing; the
// repair and the following scan end in green with "确定".
TEST_F(LoadingWndListTest, RepairAndScanFromTheDiagnosisPage) {
  CLoadingWnd wnd(nullptr);
  OpenDiagnosis(wnd);
  gtk_widget_show(wnd.m_pButtonScan);
  // Starts a repair with no scan before it. The "repair" case in the loop below clicks nothing and
  // waits for this same pass.
  gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonRepair));
  ASSERT_TRUE(wnd.IsPassRunning());
  const unsigned nPass = wnd.LastPassNumber();
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wnd.m_pButtonScan)), "取消");
  // More than 5 rows means that at least one result has joined the five folders. The slow
  // installer of "gone" then keeps the pass running while the buttons are pressed.
  testdesktop::SpinMainContext([&] { return RowCount(wnd) > 5; }, 10);
  const int nRows = RowCount(wnd);
  testing::internal::CaptureStdout();
  gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonScan));
  gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonRepair));
  fflush(stdout);
  const std::string strConsole = testing::internal::GetCapturedStdout();
  EXPECT_EQ(RowCount(wnd), nRows);
  // An unchanged number shows that neither click started another pass, which the row count alone
  // could not prove.
  EXPECT_EQ(wnd.LastPassNumber(), nPass);
  size_t nLines = 0;
  for (size_t at = strConsole.find("检测修复线程正在运行！"); at != std::string::npos;
       at = strConsole.find("检测修复线程正在运行！", at + 1))
    ++nLines;
  EXPECT_EQ(nLines, 2u) << strConsole;

  struct Case {
    const char* pszButton;
    const char* pszText;
  } cases[] = {{"repair", "修复成功，一切正常!"}, {"scan", "检测结束，一切正常!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszButton);
    if (std::string(c.pszButton) == "scan") gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonScan));
    ASSERT_TRUE(PassEnds(wnd));
    EXPECT_EQ(LabelText(wnd.m_pLabelcontext), c.pszText);
    EXPECT_EQ(LabelColour(wnd.m_pLabelcontext), "rgb(0,128,0)");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wnd.m_pButtonClose)), "确定");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wnd.m_pButtonScan)), "检测");
    EXPECT_FALSE(gtk_widget_get_visible(wnd.m_pButtonRepair));
    EXPECT_TRUE(gtk_widget_get_visible(wnd.m_pButtonScan));
    EXPECT_EQ(wnd.m_pError->num_children(), 0);
    EXPECT_FALSE(Shown(wnd.m_pError));
    // Once repaired, "gone" moves to the set-up folder beside "tool", leaving the error folder
    // empty and hidden. The later scan must give the same two children, not add duplicates.
    EXPECT_EQ(wnd.m_pSetup->num_children(), 2);
    EXPECT_NE(wnd.m_pLoadingWindow, nullptr);
  }
  // One file over both passes: the repair installed only the failing package and the scan
  // installed nothing.
  EXPECT_EQ(m_rig.ReceivedFiles().size(), 1u);
}

// Above 120 dpi the enlarged files: window, list and icons one and a half
// times the normal size. With LOADWND_SCREENSHOTS set, both pages are
// saved there as loading-<dpi>.png and sysdiag-<dpi>.png.
TEST_F(LoadingWndListTest, ResourcesFollowTheScreenResolution) {
  // The enlarged sizes start above 120, so 120 itself still expects the normal ones. At 144 a
  // width of 500 becomes 750 and an icon of 16 becomes 24, while 9 gives 13.5 and is expected as
  // 13.
  struct Case {
    double dDpi;
    int nWidth, nHeight, nIcon, nExpand;
  } cases[] = {{96, 500, 300, 16, 9}, {120, 500, 300, 16, 9}, {144, 750, 450, 24, 13}};
  const char* pszShots = getenv("LOADWND_SCREENSHOTS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dDpi);
    // Set before the window is built, and each page gets a new window, so no size is carried over
    // from the previous resolution.
    gdk_screen_set_resolution(gdk_screen_get_default(), c.dDpi);
    for (TAB_TYPE page : {TAB_LOADING, TAB_SYSDIAG}) {
      CLoadingWnd wnd(nullptr);
      OpenDiagnosis(wnd);
      wnd.SetLoadingWndTabType(page);
      if (page == TAB_LOADING) {
        // The loading page as the gate shows it, the pass still running.
        wnd.m_pCallBackTestFinish = nullptr;
        // OpenDiagnosis has already built the window on the diagnosis page, so the notebook is
        // switched by hand. No pass is started here, and the label text is set directly.
        gtk_notebook_set_current_page(GTK_NOTEBOOK(wnd.m_pTabNoteBook), 0);
        gtk_label_set_text(GTK_LABEL(wnd.m_pLabelview), "正在检测:[工具]");
      } else {
        wnd.AllItemsScan();
        ASSERT_TRUE(PassEnds(wnd));
        Node* pItem = wnd.m_pSetup->child(0);
        GdkPixbuf* pIcon = gtk_image_get_pixbuf(GTK_IMAGE(pItem->data().ListItem_.image_state));
        ASSERT_NE(pIcon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pIcon), c.nIcon);
        GdkPixbuf* pExpand = gtk_image_get_pixbuf(GTK_IMAGE(wnd.m_pSetup->data().ListItem_.image_expand));
        ASSERT_NE(pExpand, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pExpand), c.nExpand);
        int nScrollWidth = 0, nScrollHeight = 0;
        gtk_widget_get_size_request(wnd.m_pScrollWindow, &nScrollWidth, &nScrollHeight);
        // Multiplying first matters in integer arithmetic, as 480 / 500 alone would be 0. At 144
        // dpi this gives 750 * 480 / 500 = 720, and the height below 450 * 200 / 300 = 300.
        EXPECT_EQ(nScrollWidth, c.nWidth * 480 / 500);
        EXPECT_EQ(nScrollHeight, c.nHeight * 200 / 300);
      }
      // The real size and the GdkWindow used for the picture need a mapped window; the extra
      // second lets layout and drawing settle.
      testdesktop::SpinMainContext([&] { return gtk_widget_get_mapped(wnd.m_pLoadingWindow); }, 5);
      testdesktop::SpinMainContext([] { return false; }, 1);
      int nWidth = 0, nHeight = 0;
      gtk_window_get_size(GTK_WINDOW(wnd.m_pLoadingWindow), &nWidth, &nHeight);
      EXPECT_EQ(nWidth, c.nWidth);
      EXPECT_EQ(nHeight, c.nHeight);
      // Without the variable the size checks above have still run; only the picture is skipped.
      if (pszShots == nullptr) continue;
      GdkWindow* pWindow = gtk_widget_get_window(wnd.m_pLoadingWindow);
      GdkPixbuf* pShot = gdk_pixbuf_get_from_window(pWindow, 0, 0, nWidth, nHeight);
      ASSERT_NE(pShot, nullptr);
      // The cast drops the decimals that std::to_string would print for a double, giving names
      // such as sysdiag-144.png.
      const std::string strFile = std::string(pszShots) + "/" + (page == TAB_LOADING ? "loading-" : "sysdiag-") +
                                  std::to_string(static_cast<int>(c.dDpi)) + ".png";
      EXPECT_TRUE(gdk_pixbuf_save(pShot, strFile.c_str(), "png", nullptr, nullptr));
      g_object_unref(pShot);
    }
  }
  // The default screen is shared by the whole process, so the last case's 144 would otherwise
  // remain set after this test.
  gdk_screen_set_resolution(gdk_screen_get_default(), 96);
}

}  // namespace
