// The system check's look-ups against os-release fixtures and stand-in
// programs that log how they were run.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>

#include <cerrno>

#include "SystemFixture.h"
#include "SystemLookups.h"

namespace {

using keytooltest::SystemFixture;

// Either line would do to choose the apt look-up; the rows further down with only a matching ID or
// only a matching NAME try each alone.
const char kUos[] = "ID=uos\nNAME=\"UOS Desktop\"\n";
const char kKylin[] = "NAME=\"Kylin\"\nID=kylin\n";

// The candidate line carries a real version on purpose: 1.0 must not be taken for an installed one
// when the installed line says (none).
const char kNoneInstalled[] = "echo \"$2:\"; echo '  Installed: (none)'; echo '  Candidate: 1.0'";

TEST(OsReleaseField, FirstMatchingLineWithoutQuotes) {
  SystemFixture system;
  ASSERT_TRUE(system.ok());
  // ID_LIKE stands before ID, so a key has to match the whole name up to the equals sign. The NAME
  // line loses its outer blanks and all its quotes, inner ones too, and gives Test Linux.
  // ID=second comes too late to count, and the value of PRETTY_NAME keeps its own equals sign.
  ASSERT_TRUE(system.SetOsRelease("ID_LIKE=debian\n"
                                  "   NAME=\"Test \"Linux\"\"   \n"
                                  "ID=\"uos\"\n"
                                  "ID=second\n"
                                  "EMPTY=\n"
                                  "PRETTY_NAME=\"Test Linux 20 (a=b)\"\n"));
  struct Case {
    const char* key;
    const char* value;
  };
  // A field that is empty and one that is missing both give an empty string, so a caller cannot
  // tell them apart. Keys are case-sensitive: "id" finds nothing.
  const Case cases[] = {
      {"ID", "uos"},          {"NAME", "Test Linux"}, {"PRETTY_NAME", "Test Linux 20 (a=b)"},
      {"EMPTY", ""},          {"MISSING", ""},        {"id", ""},
      {"ID_LIKE", "debian"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readOsReleaseField(c.key).toStdString(), c.value) << c.key;
  }
}

// The rows are filled by position and all fields have the same type, so two swapped strings still
// compile.
struct BrowserCase {
  const char* name;
  const char* osRelease;
  const char* apt;         // shell body of the apt stand-in ($1 policy, $2 package)
  const char* dpkgQuery;   // shell body of the dpkg-query stand-in ($3 package)
  const char* version;
  const char* log;
};

// The three packages are asked of apt in a fixed order, and the first version found ends the
// search. Only when apt has none for all three does dpkg-query get the same list. With nothing
// installed that makes six runs; in the English row org has none, com answers 5.3.12-1, and the
// log stops after two.
TEST(BrowserVersion, DeepinFamilyAsksAptThenDpkgQuery) {
  const BrowserCase cases[] = {
      {"nothing installed", kUos, kNoneInstalled, "exit 1", "",
       "apt policy org.deepin.browser\napt policy com.deepin.browser\n"
       "apt policy uos-browser-stable\ndpkg-query -W -f=${Version} org.deepin.browser\n"
       "dpkg-query -W -f=${Version} com.deepin.browser\n"
       "dpkg-query -W -f=${Version} uos-browser-stable\n"},
      {"apt in English",
       kUos,
       "[ \"$2\" = com.deepin.browser ] || { echo '  Installed: (none)'; exit 0; }\n"
       "echo \"$2:\"; echo '  Installed: 5.3.12-1'; echo '  Candidate: 5.3.13'",
       "exit 1", "5.3.12-1", "apt policy org.deepin.browser\napt policy com.deepin.browser\n"},
      {"apt in Chinese", kUos, "echo \"$2：\"; echo '  已安装：6.0.1+uos'; echo '  候选：6.0.2'",
       "exit 1", "6.0.1+uos", "apt policy org.deepin.browser\n"},
      {"apt in Chinese with a space and an ASCII colon", kUos, "echo '  已安装:  6.0.3'",
       "exit 1", "6.0.3", "apt policy org.deepin.browser\n"},
      {"(无), (none) and *** are no versions; dpkg-query answers",
       kUos,
       "case \"$2\" in org.*) echo '  已安装：(无)';; com.*) echo '  Installed: (none)';;"
       " *) echo '  Installed: ***';; esac",
       "[ \"$3\" = uos-browser-stable ] && printf '  7.1 \\n' || exit 1", "7.1",
       "apt policy org.deepin.browser\napt policy com.deepin.browser\n"
       "apt policy uos-browser-stable\ndpkg-query -W -f=${Version} org.deepin.browser\n"
       "dpkg-query -W -f=${Version} com.deepin.browser\n"
       "dpkg-query -W -f=${Version} uos-browser-stable\n"},
      {"dpkg-query output after a zero byte and failed runs are not taken",
       kUos, kNoneInstalled,
       "[ \"$3\" = org.deepin.browser ] && { echo 9.9; exit 1; }; printf '8.0\\0junk'", "8.0",
       "apt policy org.deepin.browser\napt policy com.deepin.browser\n"
       "apt policy uos-browser-stable\ndpkg-query -W -f=${Version} org.deepin.browser\n"
       "dpkg-query -W -f=${Version} com.deepin.browser\n"},
      {"deepin by its ID", "ID=Deepin\n", "echo 'Installed: 20.1'", "exit 1", "20.1",
       "apt policy org.deepin.browser\n"},
      {"UnionTech by its quoted NAME", "NAME=\"UnionTech OS Desktop\"\nID=other\n",
       "echo 'Installed: 20.2'", "exit 1", "20.2", "apt policy org.deepin.browser\n"},
      {"another system asks nothing", "ID=debian\nNAME=\"Debian GNU/Linux\"\n",
       "echo 'Installed: 1'", "echo 1", "", ""},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture system;
    ASSERT_TRUE(system.ok());
    ASSERT_TRUE(system.SetOsRelease(c.osRelease));
    system.StandIn("apt", c.apt);
    system.StandIn("dpkg-query", c.dpkgQuery);
    EXPECT_EQ(getBrowserVersion().toStdString(), c.version);
    EXPECT_EQ(system.Log(), c.log);
  }
}

TEST(BrowserVersion, HangingAptIsKilledAfterThreeSeconds) {
  SystemFixture system;
  ASSERT_TRUE(system.ok());
  ASSERT_TRUE(system.SetOsRelease(kUos));
  const std::string pidFile = system.dir().file("hung.pid");
  // exec turns the shell into sleep under the same process id, so the id written to the file is
  // that of the process that hangs. The next package answers at once, which shows that a timeout
  // only skips one query and does not end the search.
  system.StandIn("apt", "if [ \"$2\" = org.deepin.browser ]; then echo $$ > '" + pidFile +
                            "'; exec sleep 60; fi\necho '  Installed: 9.9'");
  system.StandIn("dpkg-query", "exit 1");
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(getBrowserVersion(), "9.9");
  // The lower bound leaves 100 ms of slack below the three seconds. The upper one stays below two
  // timeouts, 2 x 3 s, so only one query can have waited its time out.
  EXPECT_GE(timer.elapsed(), 2900);
  EXPECT_LT(timer.elapsed(), 6000);
  EXPECT_EQ(system.Log(), "apt policy org.deepin.browser\napt policy com.deepin.browser\n");
  // Killed and reaped: not even a zombie is left.
  const pid_t hung = std::stoi(testsupport::ReadAll(pidFile));
  // Signal 0 delivers nothing and only looks the id up. A zombie still holds its id and would make
  // this return 0. errno is read directly afterwards, before another call can change it.
  EXPECT_EQ(kill(hung, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The browser is run first, and its trimmed output is the version, words included. A non-zero exit
// discards the output: in the last row 3.0 is dropped, the first dpkg-query fails, and qax-browser
// gives 1.2.3.
TEST(BrowserVersion, KylinAsksTheBrowserThenDpkgQuery) {
  struct Case {
    const char* name;
    const char* program;  // where the stand-in browser lives
    const char* body;
    const char* version;
    const char* log;
  };
  const Case cases[] = {
      {"the browser answers", "/opt/qianxin-browser/qianxin-browser",
       "echo 'Qianxin Browser 1.0.5.1 '", "Qianxin Browser 1.0.5.1",
       "qianxin-browser --version\n"},
      {"the browser in its maker's folder answers",
       "/opt/qianxin/qianxin-browser/qianxin-browser", "echo 2.1", "2.1",
       "qianxin-browser --version\n"},
      {"a failing browser leaves it to dpkg-query", "/opt/qianxin-browser/qianxin-browser",
       "echo 3.0; exit 1", "1.2.3",
       "qianxin-browser --version\ndpkg-query -W -f=${Version} browser-qianxin-stable\n"
       "dpkg-query -W -f=${Version} qax-browser\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture system;
    ASSERT_TRUE(system.ok());
    ASSERT_TRUE(system.SetOsRelease(kKylin));
    system.StandIn(c.program, c.body);
    // apt would answer 9 if it were asked; neither that version nor an apt line in the log may
    // appear on this system.
    system.StandIn("apt", "echo 'Installed: 9'");
    system.StandIn("dpkg-query", "[ \"$3\" = qax-browser ] && echo 1.2.3 || exit 1");
    EXPECT_EQ(getBrowserVersion().toStdString(), c.version);
    EXPECT_EQ(system.Log(), c.log);
  }
}

}  // namespace
