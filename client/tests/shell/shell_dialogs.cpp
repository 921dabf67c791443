// The exit prompt's answers and the enlarged resources, on a real X display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "AboutWnd.h"
#include "ExitPrompt.h"
#include "GtkDisplayTest.h"

namespace {

class DialogTest : public GtkDisplayTest {
 protected:
  // Runs the prompt modally; pAction acts on it from the main loop.
  static int RunPrompt(void (*pAction)(CExitPrompt*)) {
    CExitPrompt prompt(nullptr);
    EXPECT_NE(prompt.m_pExitPrompt, nullptr);
    // A helper that returns int cannot use ASSERT, hence the check and the early return. 0 is none
    // of the expected responses, so the caller's comparison fails too.
    if (prompt.m_pExitPrompt == nullptr) return 0;
    // A lambda passed as a C callback cannot capture, so prompt and action travel through this
    // struct. It lives on the stack, which holds while gtk_dialog_run blocks below.
    struct Ctx {
      CExitPrompt* pPrompt;
      void (*pAction)(CExitPrompt*);
    } ctx{&prompt, pAction};
    // The action has to come from inside the dialog's own loop: a click before gtk_dialog_run
    // listens would give no response, and the run would wait for the guard.
    g_timeout_add(
        200,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          c->pAction(c->pPrompt);
          return G_SOURCE_REMOVE;
        },
        &ctx);
    // Bound the wait: a prompt nobody answers fails the test, not the run.
    guint nGuard = g_timeout_add_seconds(
        10,
        [](gpointer p) -> gboolean {
          // 12345 matches no expected response, so the comparison in the test fails.
          gtk_dialog_response(GTK_DIALOG(p), 12345);
          return G_SOURCE_REMOVE;
        },
        prompt.m_pExitPrompt);
    gtk_widget_show_all(prompt.m_pExitPrompt);
    const int nResponse = gtk_dialog_run(GTK_DIALOG(prompt.m_pExitPrompt));
    // The guard holds a bare pointer to the dialog, so it has to go before the dialog is
    // destroyed.
    g_source_remove(nGuard);
    gtk_widget_destroy(prompt.m_pExitPrompt);
    return nResponse;
  }

};

TEST_F(DialogTest, ExitPromptAnswers) {
  struct {
    const char* pszName;
    void (*pAction)(CExitPrompt*);
    int nResponse;
  } cases[] = {
      {"ok", [](CExitPrompt* p) { gtk_button_clicked(GTK_BUTTON(p->m_pButtonOk)); },
       GTK_RESPONSE_OK},
      {"cancel", [](CExitPrompt* p) { gtk_button_clicked(GTK_BUTTON(p->m_pButtonCancel)); },
       GTK_RESPONSE_CANCEL},
      // The close button only hides the prompt: the run ends without a response.
      {"close", [](CExitPrompt* p) { gtk_button_clicked(GTK_BUTTON(p->m_pButtonClose)); },
       GTK_RESPONSE_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(RunPrompt(c.pAction), c.nResponse);
  }
  EXPECT_EQ(GTK_RESPONSE_OK, -5);
  EXPECT_EQ(GTK_RESPONSE_CANCEL, -6);
}

TEST_F(DialogTest, ExitPromptTextAndButtons) {
  CExitPrompt prompt(nullptr);
  ASSERT_NE(prompt.m_pExitPrompt, nullptr);
  GtkTextBuffer* pBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(prompt.m_pTextView));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(pBuffer, &start, &end);
  // The returned string is a new allocation that the caller frees.
  gchar* pszText = gtk_text_buffer_get_text(pBuffer, &start, &end, FALSE);
  EXPECT_STREQ(pszText, "您即将退出Marovia网银客户\n端，请拔出UsbKey。");
  g_free(pszText);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(prompt.m_pButtonOk)), "确    认");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(prompt.m_pButtonCancel)), "取    消");
  // A still picture would be stored as a pixbuf, so this storage type shows that the image was
  // loaded as an animation.
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(prompt.m_pImgGif)), GTK_IMAGE_ANIMATION);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(prompt.m_pExitPrompt)));
  gtk_widget_destroy(prompt.m_pExitPrompt);
}

TEST_F(DialogTest, ResolutionPicksTheNormalOrEnlargedFiles) {
  struct {
    double dDpi;
    int nExit;
    // 120 and 121 mark the boundary: 120 still gets the normal size, 121 the one enlarged by half,
    // 300 to 450 and 500 to 750.
    int nAbout;
  } cases[] = {{96, 300, 500}, {120, 300, 500}, {121, 450, 750}, {144, 450, 750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dDpi);
    // The resolution is set before the windows of this round are built, and it stays on the
    // default screen until the next change.
    gdk_screen_set_resolution(gdk_screen_get_default(), c.dDpi);
    CExitPrompt prompt(nullptr);
    ASSERT_NE(prompt.m_pExitPrompt, nullptr);
    int w = 0, h = 0;
    // This reads the requested size, not the allocated one, so the window need not be shown.
    gtk_widget_get_size_request(prompt.m_pExitPrompt, &w, &h);
    EXPECT_EQ(w, c.nExit);
    EXPECT_EQ(h, c.nExit);
    gtk_widget_destroy(prompt.m_pExitPrompt);

    CAboutWnd about(nullptr);
    ASSERT_NE(about.m_pAboutWindow, nullptr);
    gtk_widget_get_size_request(about.m_pAboutWindow, &w, &h);
    EXPECT_EQ(w, c.nAbout);
  }
}

TEST_F(DialogTest, AboutWindowShowsNameCoreAndHidesOnClose) {
  CAboutWnd about(nullptr);
  ASSERT_NE(about.m_pAboutWindow, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(about.m_pLabelName)), "Marovia网银客户端");
  // rfind from position 0 can only match at the very start, so this tests the prefix and leaves
  // the rest of the version open.
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(about.m_pLabelCoreVer))).rfind("WebKitGTK 2.", 0),
            0u);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(about.m_pAboutWindow)));
  about.ShowAboutWnd();
  EXPECT_TRUE(gtk_widget_get_visible(about.m_pAboutWindow));
  gtk_button_clicked(GTK_BUTTON(about.m_pButtonClose));
  // The widget is still there to be asked: closing hides the window and does not destroy it.
  EXPECT_FALSE(gtk_widget_get_visible(about.m_pAboutWindow));
}

}  // namespace
