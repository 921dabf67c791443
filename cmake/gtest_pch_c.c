/* C side of the precompiled-header carrier (see Testing.cmake). */
int tuvk_gtest_pch_c;
