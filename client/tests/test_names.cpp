// The names the client shares with other processes, spelled out here as
// the other ends (the extension, the pop-up, scripts) expect them.
#include <gtest/gtest.h>

#include <string>

#include "ClientDefine.h"
#include "DBusSignal.h"

namespace {

// Compares each shared name, as the headers define it, with a literal written out in full, so a
// changed prefix, bank code or number fails here instead of silently parting the client from its
// peers.
TEST(ClientNames, CarryTheBankCodeAndNumber) {
    const struct {
        const char* what;
        // Held as std::string so that EXPECT_EQ compares characters; two plain char pointers would
        // be compared by address.
        std::string built;
        const char* expected;
    } cases[] = {
        {"bank tag", CLIENT_BANK_TAG, "MRV0022"},
        {"D-Bus path", CLIENT_DBUS_PATH, "/com/vomu/MRV0022"},
        {"D-Bus interface", CLIENT_DBUS_INTERFACE, "com.vomu.MRV0022"},
        {"D-Bus sender path", kDBusPath, "/com/vomu/MRV0022"},
        {"D-Bus sender interface", kDBusInterface, "com.vomu.MRV0022"},
        {"lock file", CLIENT_SINGLE_INSTANCE_LOCK_NAME, "MRV0022_single_ebank"},
        {"page texts", CLIENT_SEM_MUL_STRING, "/sem_sharememorymulstringMRV0022"},
        {"cookie", CLIENT_SEM_COOKIE_INFO, "/sem_cookieinfoMRV0022"},
        {"browser error", CLIENT_SEM_BROWSER_ERROR, "/sem_browsererrorMRV0022"},
        {"local file path", CLIENT_SEM_LOCAL_FILE_PATH, "/sem_localfilepathMRV0022"},
        {"key certificate", CLIENT_SEM_UKEY_CERT_INFO, "/sem_ukeycertinfoMRV0022"},
        {"cookie answer", CLIENT_SEM_GET_COOKIE, "/sem_getcookieMRV0022"},
        {"local file path answer", CLIENT_SEM_GET_LOCAL_FILE_PATH, "/sem_getlocalfilepathMRV0022"},
    };
    // EXPECT_EQ doesn't stop the loop, so one run reports every name that differs, each labelled
    // by its row's what.
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

}  // namespace
