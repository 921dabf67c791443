#pragma once
// Base of the in-process window tests: one private X display with GTK on
// it for the whole test suite, the screen at 96 dpi before each test.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "XSession.h"

class GtkDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pX = new testdesktop::XSession(false);
    ASSERT_TRUE(s_pX->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete s_pX;
    s_pX = nullptr;
  }
  void SetUp() override { gdk_screen_set_resolution(gdk_screen_get_default(), 96.0); }

  static inline testdesktop::XSession* s_pX = nullptr;
};
