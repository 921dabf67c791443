// The file choosers' path bar buttons held while the look-ups of their icons
// may run (PathBarButtons.h), on GTK alone: real choosers on a private X
// display, every GLib or GTK warning and critical counted. GTK's path bar
// frees a home or desktop button's data when the button is disposed, while
// the look-up of its icon may still run, and aborts when that look-up ends.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeathTestChild.h"
#include "FindWidget.h"
#include "GtkDisplayTest.h"
#include "PathBarButtons.h"
#include "SlowFolderStat.h"
#include "TestSupport.h"

namespace {

// The warnings and criticals logged.
std::vector<std::string> g_vecWarnings;

GLogWriterOutput CountWarnings(GLogLevelFlags level, const GLogField* pFields, gsize nFields, gpointer pData) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    std::string strText;
    for (gsize i = 0; i < nFields; ++i)
      if (g_strcmp0(pFields[i].key, "MESSAGE") == 0 && pFields[i].length < 0)
        strText = static_cast<const char*>(pFields[i].value);
    g_vecWarnings.push_back(strText);
  }
  return g_log_writer_default(level, pFields, nFields, pData);
}

// Runs the main loop until done() holds or the seconds have passed, woken
// every nTickMs to ask.
template <typename Done>
bool RunUntil(Done done, double dSeconds, guint nTickMs = 100) {
  const gint64 nEnd = g_get_monotonic_time() + static_cast<gint64>(dSeconds * G_USEC_PER_SEC);
  const guint nTick = g_timeout_add(
      nTickMs, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool bDone = done();
  while (!bDone && g_get_monotonic_time() < nEnd) {
    g_main_context_iteration(nullptr, TRUE);
    bDone = done();
  }
  g_source_remove(nTick);
  return bDone;
}

// When each watched widget was disposed (GObject's weak references are
// told at disposal).
class Disposals {
 public:
  struct Watched {
    GtkWidget* pWidget;
    gint64 nWhen = 0;  // 0: not yet
  };
  ~Disposals() {
    for (const auto& p : m_vecWatched)
      if (p->nWhen == 0) g_object_weak_unref(G_OBJECT(p->pWidget), OnGone, p.get());
  }
  Watched* Watch(GtkWidget* pWidget) {
    m_vecWatched.push_back(std::make_unique<Watched>(Watched{pWidget}));
    g_object_weak_ref(G_OBJECT(pWidget), OnGone, m_vecWatched.back().get());
    return m_vecWatched.back().get();
  }
  int Left() const {
    int n = 0;
    for (const auto& p : m_vecWatched) n += p->nWhen == 0;
    return n;
  }
  const std::vector<std::unique_ptr<Watched>>& All() const { return m_vecWatched; }

 private:
  static void OnGone(gpointer p, GObject*) { static_cast<Watched*>(p)->nWhen = g_get_monotonic_time(); }
  std::vector<std::unique_ptr<Watched>> m_vecWatched;
};

// The folder buttons of a chooser's path bar, innermost first, by the text
// they show (the root button shows none).
std::vector<std::pair<std::string, GtkWidget*>> PathBarButtons(GtkWidget* pChooser) {
  std::vector<std::pair<std::string, GtkWidget*>> vecButtons;
  GtkWidget* pPathBar = PathBarOf(pChooser);
  if (pPathBar == nullptr) return vecButtons;
  gtk_container_forall(
      GTK_CONTAINER(pPathBar),
      [](GtkWidget* pChild, gpointer pButtons) {
        if (!GTK_IS_TOGGLE_BUTTON(pChild)) return;
        std::string strText;
        std::vector<GtkWidget*> vecInside{pChild};
        while (!vecInside.empty()) {
          GtkWidget* pWidget = vecInside.back();
          vecInside.pop_back();
          if (GTK_IS_LABEL(pWidget)) strText += gtk_label_get_text(GTK_LABEL(pWidget));
          if (GTK_IS_CONTAINER(pWidget)) {
            GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pWidget));
            for (GList* p = pChildren; p != nullptr; p = p->next) vecInside.push_back(GTK_WIDGET(p->data));
            g_list_free(pChildren);
          }
        }
        static_cast<std::vector<std::pair<std::string, GtkWidget*>>*>(pButtons)->emplace_back(strText, pChild);
      },
      &vecButtons);
  return vecButtons;
}

// The image of a home or desktop button of a path bar, beside its label (the
// root button shows an image alone, a folder's button none), or null.
GtkImage* IconOf(GtkWidget* pButton) {
  GtkWidget* pInside = gtk_bin_get_child(GTK_BIN(pButton));
  if (pInside == nullptr || !GTK_IS_BOX(pInside)) return nullptr;
  GtkImage* pImage = nullptr;
  GList* pAll = gtk_container_get_children(GTK_CONTAINER(pInside));
  for (GList* p = pAll; p != nullptr; p = p->next)
    if (GTK_IS_IMAGE(p->data)) pImage = GTK_IMAGE(p->data);
  g_list_free(pAll);
  return pImage;
}

bool HasIcon(GtkWidget* pButton) {
  GtkImage* pImage = IconOf(pButton);
  return pImage != nullptr && gtk_image_get_storage_type(pImage) != GTK_IMAGE_EMPTY;
}

std::string TextOf(GtkWidget* pButton) {
  GtkImage* pImage = IconOf(pButton);
  if (pImage == nullptr) return "";
  GList* pAll = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(pImage))));
  std::string strText;
  for (GList* p = pAll; p != nullptr; p = p->next)
    if (GTK_IS_LABEL(p->data)) strText = gtk_label_get_text(GTK_LABEL(p->data));
  g_list_free(pAll);
  return strText;
}

// Whether the chooser's path bar shows the folder strInnermost, its home and
// desktop buttons with their icons.
bool Shows(GtkWidget* pChooser, const std::string& strInnermost) {
  const auto vecButtons = PathBarButtons(pChooser);
  if (vecButtons.empty() || vecButtons.front().first != strInnermost) return false;
  for (const auto& button : vecButtons)
    if (IconOf(button.second) != nullptr && !HasIcon(button.second)) return false;
  return true;
}

GtkWidget* ButtonShowing(GtkWidget* pChooser, const std::string& strText) {
  for (const auto& button : PathBarButtons(pChooser))
    if (button.first == strText) return button.second;
  return nullptr;
}

// The buttons choosers make, seen as they are made (toggle buttons without
// a parent given a box), while the object lives.
class MadeButtons : public Disposals {
 public:
  MadeButtons() {
    m_nHook = g_signal_add_emission_hook(
        g_signal_lookup("add", GTK_TYPE_CONTAINER), 0,
        [](GSignalInvocationHint*, guint, const GValue* pValues, gpointer pMade) -> gboolean {
          auto* pContainer = static_cast<GtkWidget*>(g_value_get_object(&pValues[0]));
          if (G_OBJECT_TYPE(pContainer) == GTK_TYPE_TOGGLE_BUTTON && gtk_widget_get_parent(pContainer) == nullptr &&
              GTK_IS_BOX(g_value_get_object(&pValues[1])))
            static_cast<MadeButtons*>(pMade)->Watch(pContainer);
          return TRUE;
        },
        this, nullptr);
  }
  ~MadeButtons() { Stop(); }
  void Stop() {
    if (m_nHook != 0) g_signal_remove_emission_hook(g_signal_lookup("add", GTK_TYPE_CONTAINER), m_nHook);
    m_nHook = 0;
  }

  // Changes the chooser's folder to strFolder (under the desktop) and
  // answers the desktop button as soon as the path bar has made it and not
  // yet placed it, its icon not yet come; null when the folder was shown
  // first. The path bar looks the folders up one by one from the
  // innermost: the home folder and its parents are still to come.
  const Watched* DesktopMadeFor(GtkWidget* pChooser, const std::string& strFolder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), strFolder.c_str());
    const Watched* pDesktop = nullptr;
    gchar* pszName = g_path_get_basename(strFolder.c_str());
    RunUntil(
        [&] {
          for (const auto& p : All())
            if (p->nWhen == 0 && gtk_widget_get_parent(p->pWidget) == nullptr && TextOf(p->pWidget) == "Desktop" &&
                !HasIcon(p->pWidget))
              pDesktop = p.get();
          return pDesktop != nullptr || Shows(pChooser, pszName);
        },
        30);
    g_free(pszName);
    return pDesktop;
  }

 private:
  gulong m_nHook = 0;
};

// The text of the innermost folder button the chooser's path bar shows.
std::string Innermost(GtkWidget* pChooser) {
  const auto vecButtons = PathBarButtons(pChooser);
  return vecButtons.empty() ? "" : vecButtons.front().first;
}

std::string BaseName(const std::string& strPath) {
  gchar* pszName = g_path_get_basename(strPath.c_str());
  const std::string strName = pszName;
  g_free(pszName);
  return strName;
}

// When an icon was set on a button's image, each time, from now on while
// the image lives.
class IconSets {
 public:
  explicit IconSets(GtkWidget* pButton) {
    g_signal_connect(IconOf(pButton), "notify::gicon", G_CALLBACK(OnSet), this);
    g_object_weak_ref(G_OBJECT(IconOf(pButton)), OnImageGone, this);
    m_pImage = IconOf(pButton);
  }
  ~IconSets() {
    if (m_pImage == nullptr) return;
    g_signal_handlers_disconnect_by_data(m_pImage, this);
    g_object_weak_unref(G_OBJECT(m_pImage), OnImageGone, this);
  }
  IconSets(const IconSets&) = delete;
  IconSets& operator=(const IconSets&) = delete;
  const std::vector<gint64>& Times() const { return m_vecTimes; }

 private:
  static void OnSet(GtkImage* pImage, GParamSpec*, gpointer pThis) {
    if (gtk_image_get_storage_type(pImage) != GTK_IMAGE_EMPTY)
      static_cast<IconSets*>(pThis)->m_vecTimes.push_back(g_get_monotonic_time());
  }
  static void OnImageGone(gpointer pThis, GObject*) { static_cast<IconSets*>(pThis)->m_pImage = nullptr; }
  GtkImage* m_pImage = nullptr;
  std::vector<gint64> m_vecTimes;
};

// The chooser's own widget inside its dialog.
GtkWidget* ChooserWidget(GtkWidget* pChooser) {
  return FindWidget(pChooser, [](GtkWidget* p) { return GTK_IS_FILE_CHOOSER_WIDGET(p); });
}

// Her Alt+Up: the chooser's key binding for the folder that holds the one
// shown.
void UpFolder(GtkWidget* pChooser) {
  EXPECT_TRUE(gtk_bindings_activate(G_OBJECT(ChooserWidget(pChooser)), GDK_KEY_Up, GDK_MOD1_MASK));
}

// A toggle button given a box of an image and a label before it has a
// parent, as a path bar makes a home or desktop button; with bAsAPathBar,
// focused by no click and scrolled over as that is; with bDragged, a drag
// source of its folder's address as well.
GtkWidget* NewIconToggleButton(bool bAsAPathBar, bool bDragged) {
  GtkWidget* pButton = gtk_toggle_button_new();
  if (bAsAPathBar) {
    gtk_widget_set_focus_on_click(pButton, FALSE);
    gtk_widget_add_events(pButton, GDK_SCROLL_MASK);
  }
  if (bDragged) {
    const GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(pButton, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  }
  GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(pBox), gtk_image_new(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pBox), gtk_label_new("Pictures"), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(pButton), pBox);
  return pButton;
}

// An open chooser as the client makes one, shown in strFolder.
GtkWidget* ShowChooser(const std::string& strFolder) {
  GtkWidget* pDialog = gtk_file_chooser_dialog_new("Open File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pDialog), strFolder.c_str());
  gtk_widget_show(pDialog);
  return pDialog;
}

// The home folder holds Desktop/a and b.
class PathBarButtonsTest : public GtkDisplayTest {
 protected:
  static void SetUpTestSuite() {
    s_pHome = new testsupport::ScratchDir("pathbar");
    s_pOutside = new testsupport::ScratchDir("outside");
    for (const char* pszFolder : {"/Desktop", "/Desktop/a", "/b", "/b/c"})
      ASSERT_EQ(mkdir((s_pHome->path() + pszFolder).c_str(), 0755), 0);
    setenv("HOME", s_pHome->path().c_str(), 1);
    ASSERT_EQ(s_pHome->path(), g_get_home_dir());
    setenv("NO_AT_BRIDGE", "1", 1);
    g_log_set_writer_func(CountWarnings, nullptr, nullptr);
    GtkDisplayTest::SetUpTestSuite();
    // As the client's start does, before any window.
    KeepPathBarButtonsThroughLookUps();
  }
  static void TearDownTestSuite() {
    GtkDisplayTest::TearDownTestSuite();
    delete s_pHome;
    delete s_pOutside;
  }
  void SetUp() override {
    GtkDisplayTest::SetUp();
    g_vecWarnings.clear();
  }
  void TearDown() override {
    EXPECT_TRUE(g_vecWarnings.empty()) << g_vecWarnings.size() << " warnings, the first: " << g_vecWarnings.front();
  }

  static std::string Home() { return s_pHome->path(); }
  static std::string Desktop() { return Home() + "/Desktop"; }

  // From now on until the object goes, the desktop folder's icon is never
  // found: its look-up ends with an error.
  class DesktopAway {
   public:
    DesktopAway() { m_bMoved = rename(Desktop().c_str(), (Desktop() + ".away").c_str()) == 0; }
    ~DesktopAway() {
      if (m_bMoved) rename((Desktop() + ".away").c_str(), Desktop().c_str());
    }
    bool ok() const { return m_bMoved; }

   private:
    bool m_bMoved;
  };

  // The sequence of the test below, the folder gone up by a click on the path
  // bar or by Alt+Up.
  static void GiveUpAHomeButtonShowingAKeptIcon(bool bClick) {
    const int kSlowMs = 1500;
    const std::string strHome = BaseName(Home());
    GtkWidget* pChooser = ShowChooser(Home() + "/b");
    ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30));
    IconSets oldHome(ButtonShowing(pChooser, strHome));
    SlowFolderStats({Home()}, kSlowMs);
    // The path bar makes its buttons from the innermost folder out, looking
    // each folder up in turn: once it has made those of c and b, it looks
    // the home folder up; the style change comes during that look-up.
    static int s_nMade, s_nSlowedThen;
    s_nMade = 0;
    const guint nAdd = g_signal_lookup("add", GTK_TYPE_CONTAINER);
    const gulong nHook = g_signal_add_emission_hook(
        nAdd, 0,
        [](GSignalInvocationHint*, guint, const GValue* pValues, gpointer) -> gboolean {
          auto* pContainer = static_cast<GtkWidget*>(g_value_get_object(&pValues[0]));
          if (G_OBJECT_TYPE(pContainer) == GTK_TYPE_TOGGLE_BUTTON && gtk_widget_get_parent(pContainer) == nullptr &&
              ++s_nMade == 2)
            s_nSlowedThen = SlowedFolderStats();
          return TRUE;
        },
        nullptr, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), (Home() + "/b/c").c_str());
    const bool bLookingUpHome = RunUntil([&] { return s_nMade >= 2 && SlowedFolderStats() > s_nSlowedThen; }, 10, 5);
    g_signal_remove_emission_hook(nAdd, nHook);
    ASSERT_TRUE(bLookingUpHome) << "the path bar never looked the home folder up";
    g_signal_emit_by_name(PathBarOf(pChooser), "style-updated");
    GtkWidget* pHome = nullptr;
    ASSERT_TRUE(RunUntil(
        [&] {
          pHome = Innermost(pChooser) == "c" ? ButtonShowing(pChooser, strHome) : nullptr;
          return pHome != nullptr;
        },
        30, 5))
        << "the path bar never showed the folder inside home";
    ASSERT_FALSE(HasIcon(pHome)) << "the new home button was made with the kept icon";
    IconSets newHome(pHome);
    Disposals gone;
    const Disposals::Watched* pHomeGone = gone.Watch(pHome);
    // The old button's look-up ends: its icon is kept.
    ASSERT_TRUE(RunUntil([&] { return !oldHome.Times().empty(); }, 30, 5));
    ASSERT_TRUE(newHome.Times().empty()) << "the new home button's look-up ended first";
    if (bClick)
      gtk_button_clicked(GTK_BUTTON(ButtonShowing(pChooser, "b")));
    else
      UpFolder(pChooser);
    ASSERT_TRUE(RunUntil([&] { return !newHome.Times().empty(); }, 30, 5)) << "the kept icon was never set";
    ASSERT_EQ(Innermost(pChooser), "c") << "the path bar made new buttons for the folder up";
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), s_pOutside->path().c_str());
    ASSERT_TRUE(RunUntil([&] { return Innermost(pChooser) == BaseName(s_pOutside->path()); }, 30, 5));
    const gint64 nRemoved = g_get_monotonic_time();
    ASSERT_EQ(newHome.Times().size(), 1u) << "its look-up ended before the button was removed";
    EXPECT_TRUE(RunUntil([&] { return newHome.Times().size() == 2; }, 30, 5)) << "its look-up never ended";
    EXPECT_GT(newHome.Times().back(), nRemoved);
    EXPECT_EQ(pHomeGone->nWhen, 0) << "disposed while its path bar lives";
    SlowFolderStats({}, 0);
    gtk_widget_destroy(pChooser);
    EXPECT_NE(pHomeGone->nWhen, 0) << "kept past its chooser";
  }

  static inline testsupport::ScratchDir* s_pHome = nullptr;
  static inline testsupport::ScratchDir* s_pOutside = nullptr;  // a folder outside the home folder
};

// A chooser destroyed while its path bar's icons are looked up: every button
// it held goes with it at once, its desktop button removed by a folder change
// and its home button shown, and so does a desktop button made for a folder
// change and not yet placed, while another chooser lives on; nothing is left
// held, and no warning comes when the cancelled look-ups end.
TEST_F(PathBarButtonsTest, HeldButtonsGoWithTheirDestroyedChooser) {
  Disposals gone;
  GtkWidget* pChooser = ShowChooser(Desktop() + "/a");
  ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "a"); }, 30)) << "the path bar never showed the desktop's folder";
  GtkWidget* pDesktop = ButtonShowing(pChooser, "Desktop");
  ASSERT_NE(pDesktop, nullptr);
  const Disposals::Watched* pDesktopGone = nullptr;
  for (const auto& button : PathBarButtons(pChooser)) {
    const Disposals::Watched* pWatched = gone.Watch(button.second);
    if (button.second == pDesktop) pDesktopGone = pWatched;
  }
  {
    DesktopAway away;
    ASSERT_TRUE(away.ok());
    g_signal_emit_by_name(PathBarOf(pChooser), "style-updated");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), (Home() + "/b").c_str());
    ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30)) << "the path bar never showed the new folder";
  }
  EXPECT_EQ(pDesktopGone->nWhen, 0) << "the desktop button was disposed while its icon was looked up";
  for (const auto& button : PathBarButtons(pChooser)) gone.Watch(button.second);
  g_signal_emit_by_name(PathBarOf(pChooser), "style-updated");
  gtk_widget_destroy(pChooser);
  EXPECT_EQ(gone.Left(), 0) << "buttons kept past their chooser";

  // Its desktop button not yet placed, the look-up of its icon running (the
  // chooser has none yet): once seen, the chooser is destroyed. Another
  // chooser, which showed its folder before, lives on meanwhile.
  GtkWidget* pOther = ShowChooser(Home() + "/b");
  ASSERT_TRUE(RunUntil([&] { return Shows(pOther, "b"); }, 30));
  MadeButtons made;
  const Disposals::Watched* pUnplaced = nullptr;
  for (int nTry = 0; nTry < 10 && pUnplaced == nullptr; ++nTry) {
    pChooser = ShowChooser(Home() + "/b");
    ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30));
    pUnplaced = made.DesktopMadeFor(pChooser, Desktop() + "/a");
    for (const auto& button : PathBarButtons(pChooser)) gone.Watch(button.second);
    gtk_widget_destroy(pChooser);
  }
  ASSERT_NE(pUnplaced, nullptr) << "no chooser was destroyed while its new desktop button was made";
  EXPECT_EQ(gone.Left(), 0) << "placed buttons kept past their chooser";
  // It is destroyed when the path bar's cancelled folder look-up ends.
  EXPECT_TRUE(RunUntil([&] { return made.Left() == 0; }, 10)) << made.Left() << " unplaced buttons kept";
  made.Stop();
  gtk_widget_destroy(pOther);
}

// A home button that shows the icon its path bar kept from an earlier look-up
// while its own look-up still runs (GTK sets the kept icon on a change to a
// folder among the buttons shown, and lets the running look-up go on), then
// removed by a change out of the home folder, is held until its look-up has
// ended: none of GTK's criticals, no abort. The home folder's look-ups slowed
// (a network home): the path bar makes its new home button for a folder
// inside home while a style change (a theme's) looks the old one's icon up
// again; that look-up ends first and its icon is kept; then the folder goes
// up, by Alt+Up or by a click on the path bar, and then outside home. It
// runs in a child of its own: GTK aborts on the freed data.
TEST_F(PathBarButtonsTest, AHomeButtonShowingAKeptIconIsHeldWhileItsLookUpRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const bool bClick : {false, true}) {
          SCOPED_TRACE(bClick ? "a click on the path bar" : "Alt+Up");
          GiveUpAHomeButtonShowingAKeptIcon(bClick);
        }
        for (const std::string& strWarning : g_vecWarnings) g_printerr("GTK: %s\n", strWarning.c_str());
        EndDeathTestChild(!g_vecWarnings.empty());
      },
      testing::ExitedWithCode(0), "");
}

// Desktop buttons made for folder changes that the next ones overtook, which
// the path bar destroys unplaced, are held while the path bar lives, even
// once their icons have come (when a look-up ends, GTK writes to the
// button's data and sets the icon on its image), and go with it. Rounds:
// whether the path bar destroys a button before or after its icon comes is
// GTK's race.
TEST_F(PathBarButtonsTest, ButtonsOfAnOvertakenFolderChangeAreHeldUntilTheirPathBarGoes) {
  GtkWidget* pChooser = ShowChooser(Home() + "/b");
  ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30));
  MadeButtons made;
  std::vector<std::pair<const Disposals::Watched*, std::unique_ptr<IconSets>>> vecCaught;
  for (int nRound = 0; nRound < 20; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    // The path bar forgets its icons: the desktop button it makes next
    // looks its icon up.
    g_signal_emit_by_name(PathBarOf(pChooser), "style-updated");
    const Disposals::Watched* pDesktop = made.DesktopMadeFor(pChooser, Desktop() + "/a");
    if (pDesktop == nullptr) ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "a"); }, 30));
    if (pDesktop != nullptr) vecCaught.emplace_back(pDesktop, std::make_unique<IconSets>(pDesktop->pWidget));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), (Home() + "/b").c_str());
    ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30));
  }
  ASSERT_FALSE(vecCaught.empty()) << "no desktop button was seen unplaced";
  made.Stop();
  EXPECT_TRUE(RunUntil(
      [&] {
        for (const auto& caught : vecCaught)
          if (caught.first->nWhen == 0 && gtk_widget_get_parent(caught.first->pWidget) == nullptr &&
              caught.second->Times().empty())
            return false;
        return true;
      },
      30))
      << "an icon never came";
  RunUntil([] { return false; }, 1.5);
  for (const auto& caught : vecCaught) {
    EXPECT_EQ(caught.first->nWhen, 0) << "disposed while its path bar lives";
    EXPECT_FALSE(caught.second->Times().empty()) << "its icon never came";
  }
  gtk_widget_destroy(pChooser);
  for (const auto& caught : vecCaught) EXPECT_NE(caught.first->nWhen, 0) << "kept past its path bar";
}

// A desktop button removed by a folder change, its icon long come and no
// look-up running, is held a minute while its path bar lives: not less, and
// not forever.
TEST_F(PathBarButtonsTest, AButtonGivenUpIsHeldAMinuteAtMost) {
  GtkWidget* pChooser = ShowChooser(Desktop() + "/a");
  ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "a"); }, 30));
  Disposals gone;
  const Disposals::Watched* pDesktop = gone.Watch(ButtonShowing(pChooser, "Desktop"));
  const gint64 nBefore = g_get_monotonic_time();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pChooser), (Home() + "/b").c_str());
  ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "b"); }, 30));
  const gint64 nAfter = g_get_monotonic_time();
  EXPECT_EQ(pDesktop->nWhen, 0) << "disposed at once";
  // Its removal came between the two; the wait checks once a second.
  EXPECT_TRUE(RunUntil([&] { return pDesktop->nWhen != 0; }, 65)) << "never disposed";
  EXPECT_GE(pDesktop->nWhen - nBefore, 60 * G_USEC_PER_SEC) << "disposed before the minute";
  EXPECT_LE(pDesktop->nWhen - nAfter, 63 * G_USEC_PER_SEC);
  gtk_widget_destroy(pChooser);
}

// A chooser's desktop button, removed or destroyed while its icon is looked
// up again (as after a style change), is still held once the icon has come,
// and goes with its chooser.
TEST_F(PathBarButtonsTest, PathBarButtonsOutliveTheLookUpOfTheirIcons) {
  for (const bool bDestroyed : {false, true}) {
    SCOPED_TRACE(bDestroyed ? "destroyed" : "removed");
    GtkWidget* pChooser = ShowChooser(Desktop());
    ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "Desktop"); }, 30))
        << "the path bar never showed the desktop with its icon";
    GtkWidget* pPathBar = PathBarOf(pChooser);
    GtkWidget* pButton = ButtonShowing(pChooser, "Desktop");
    Disposals gone;
    const Disposals::Watched* pGone = gone.Watch(pButton);
    IconSets icons(pButton);
    g_signal_emit_by_name(pPathBar, "style-updated");
    if (bDestroyed) {
      // As the path bar destroys a button it made for a folder change that
      // the next one overtook.
      g_object_ref(pButton);
      gtk_container_remove(GTK_CONTAINER(pPathBar), pButton);
      gtk_widget_destroy(pButton);
    } else {
      gtk_container_remove(GTK_CONTAINER(pPathBar), pButton);
    }
    EXPECT_EQ(pGone->nWhen, 0) << "disposed while its icon was looked up";
    EXPECT_TRUE(RunUntil([&] { return !icons.Times().empty(); }, 30)) << "its icon never came";
    RunUntil([] { return false; }, 1.5);
    EXPECT_EQ(pGone->nWhen, 0) << "disposed while its path bar lives";
    gtk_widget_destroy(pChooser);
    EXPECT_NE(pGone->nWhen, 0) << "kept past its path bar";
    if (bDestroyed) g_object_unref(pButton);
  }
}

// A home or desktop button not yet placed when it is destroyed is held until
// every path bar that may have made it has gone: those whose chooser's
// folder change was under way when it was made, and with none under way,
// every path bar. A change to a folder among the buttons a path bar shows
// (Alt+Up) makes no buttons, and leaves that path bar out. Two choosers, A
// and B, shown; the button made as a path bar makes one.
TEST_F(PathBarButtonsTest, AButtonNotYetPlacedIsHeldByEveryPathBarThatMayHaveMadeIt) {
  const struct {
    const char* pszName;
    bool bAUp;      // A's folder went up first (Alt+Up), and A shows it
    bool bMadeInB;  // made during B's folder change, else with none under way
    bool bFirstA;   // A's chooser destroyed first, else B's
    bool bHeld;     // ... and the button is still held then
  } cases[] = {
      {"none under way, A goes first", false, false, true, true},
      {"none under way, B goes first", false, false, false, true},
      {"A went up, none under way, A goes first", true, false, true, true},
      {"made in B's change, A goes first", false, true, true, true},
      {"made in B's change, B goes first", false, true, false, false},
      {"A went up, made in B's change, B goes first", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    GtkWidget* pA = ShowChooser(Desktop() + "/a");
    GtkWidget* pB = ShowChooser(Home() + "/b");
    ASSERT_TRUE(RunUntil([&] { return Shows(pA, "a") && Shows(pB, "b"); }, 30));
    if (c.bAUp) {
      UpFolder(pA);
      ASSERT_TRUE(RunUntil(
          [&] {
            gchar* pszFolder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(pA));
            const bool bUp = g_strcmp0(pszFolder, Desktop().c_str()) == 0;
            g_free(pszFolder);
            return bUp;
          },
          30));
      ASSERT_EQ(Innermost(pA), "a") << "A's path bar made new buttons for the folder up";
    }
    GtkWidget* pButton = nullptr;
    if (c.bMadeInB) {
      // Made at B's announcement, as its path bar makes buttons after it.
      g_signal_connect_after(ChooserWidget(pB), "current-folder-changed",
                             G_CALLBACK(+[](GtkFileChooser*, gpointer ppButton) {
                               auto** pp = static_cast<GtkWidget**>(ppButton);
                               if (*pp == nullptr) *pp = GTK_WIDGET(g_object_ref_sink(NewIconToggleButton(true, true)));
                             }),
                             &pButton);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pB), Desktop().c_str());
      ASSERT_TRUE(RunUntil([&] { return pButton != nullptr; }, 30));
      g_signal_handlers_disconnect_by_data(ChooserWidget(pB), &pButton);
      ASSERT_TRUE(RunUntil([&] { return Shows(pB, "Desktop"); }, 30));
    } else {
      pButton = GTK_WIDGET(g_object_ref_sink(NewIconToggleButton(true, true)));
    }
    Disposals gone;
    const Disposals::Watched* pGone = gone.Watch(pButton);
    gtk_widget_destroy(pButton);
    g_object_unref(pButton);
    EXPECT_EQ(pGone->nWhen, 0) << "disposed at once";
    gtk_widget_destroy(c.bFirstA ? pA : pB);
    EXPECT_EQ(pGone->nWhen == 0, c.bHeld);
    gtk_widget_destroy(c.bFirstA ? pB : pA);
    EXPECT_NE(pGone->nWhen, 0) << "kept past every path bar";
  }
}

// Toggle buttons of a window, not a path bar's, given a box with an image
// and a label before they have a parent (as a path bar's home and desktop
// buttons are), go at once when destroyed while a chooser's path bar lives.
TEST_F(PathBarButtonsTest, OtherToggleButtonsGoAtOnce) {
  GtkWidget* pChooser = ShowChooser(Desktop() + "/a");
  ASSERT_TRUE(RunUntil([&] { return Shows(pChooser, "a"); }, 30));
  const struct {
    const char* pszName;
    bool bLikeAPathBars;  // focused by no click, scrolled over
    bool bPlaced;         // in a window when destroyed
  } cases[] = {
      {"in a window", false, true},
      {"never placed", false, false},
      {"made as a path bar's, in a window", true, true},
      {"made as a path bar's, never placed", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* pButton = NewIconToggleButton(c.bLikeAPathBars, false);
    if (c.bPlaced) {
      gtk_container_add(GTK_CONTAINER(pWindow), pButton);
      gtk_widget_show_all(pWindow);
    } else {
      g_object_ref_sink(pButton);
    }
    Disposals gone;
    const Disposals::Watched* pGone = gone.Watch(pButton);
    bool bDestroySignal = false;
    g_signal_connect(pButton, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { *static_cast<bool*>(p) = true; }),
                     &bDestroySignal);
    gtk_widget_destroy(pButton);
    EXPECT_TRUE(bDestroySignal);
    EXPECT_NE(pGone->nWhen, 0) << "kept";
    if (pGone->nWhen == 0) g_signal_handlers_disconnect_by_data(pButton, &bDestroySignal);
    if (!c.bPlaced) g_object_unref(pButton);
    gtk_widget_destroy(pWindow);
  }
  gtk_widget_destroy(pChooser);
}

}  // namespace
