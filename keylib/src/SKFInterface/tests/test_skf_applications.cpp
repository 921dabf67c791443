// Applications and containers of emulated keys through the loaded library:
// the walk the browser client makes, the size rules of the two name lists,
// application and container handles, and the container rules.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Hex.h"
#include "PopupDouble.h"
#include "SkfKeyFixture.h"

namespace {

constexpr ULONG kOk = SAR_OK;
constexpr char kAppName[] = "MAROVIA_TUVK_UKEY_APP";

// A certificate the walk exported: its bytes and its usage as the client
// records it (1 signing, 0 encryption).
struct WalkedCertificate {
  std::vector<BYTE> der;
  // Stays -1 until both export calls have succeeded; entries the walk hands out hold 1 or 0.
  int usage = -1;
};

// The browser client's walk over the first key: only the 14 functions it
// binds, in its order of calls. Each container as "name:type"; with
// certificates, each container's signing and then encryption certificate as
// the client exports them (size, then a buffer one byte longer), skipping
// those that fail.
std::vector<std::string> clientWalk(const SkfLibrary& library, std::vector<WalkedCertificate>* certificates = nullptr) {
  const auto enumDev = SKF_BIND(library, SKF_EnumDev);
  const auto connectDev = SKF_BIND(library, SKF_ConnectDev);
  const auto disconnectDev = SKF_BIND(library, SKF_DisConnectDev);
  const auto getDevInfo = SKF_BIND(library, SKF_GetDevInfo);
  const auto enumApplication = SKF_BIND(library, SKF_EnumApplication);
  const auto openApplication = SKF_BIND(library, SKF_OpenApplication);
  const auto closeApplication = SKF_BIND(library, SKF_CloseApplication);
  const auto enumContainer = SKF_BIND(library, SKF_EnumContainer);
  const auto openContainer = SKF_BIND(library, SKF_OpenContainer);
  const auto closeContainer = SKF_BIND(library, SKF_CloseContainer);
  const auto getContainerType = SKF_BIND(library, SKF_GetContainerType);
  // This one and SKF_CloseHandle are bound and tested for null but not called below: a library
  // without them still fails the walk.
  const auto exportPublicKey = SKF_BIND(library, SKF_ExportPublicKey);
  const auto exportCertificate = SKF_BIND(library, SKF_ExportCertificate);
  const auto closeHandle = SKF_BIND(library, SKF_CloseHandle);
  // Gathers the lines of a walk that reaches its end. A step that fails returns a list with its
  // own name alone, such as {"connect"} or {"open Marovia-RSA"}, so the caller's comparison fails
  // and prints where the walk stopped.
  std::vector<std::string> walked;
  if (!enumDev || !connectDev || !disconnectDev || !getDevInfo || !enumApplication || !openApplication ||
      !closeApplication || !enumContainer || !openContainer || !closeContainer || !getContainerType ||
      !exportPublicKey || !exportCertificate || !closeHandle)
    return {"unbound"};

  // Multi-string lists split at their NULs.
  auto split = [](const std::string& list) {
    std::vector<std::string> names;
    // For the 25 bytes of "Marovia-SM2", NUL, "Marovia-RSA", NUL, NUL the start goes 0, 12, 24 and
    // meets the closing NUL there. An empty list gives no names.
    for (size_t at = 0; at < list.size() && list[at] != '\0'; at = list.find('\0', at) + 1)
      names.push_back(list.c_str() + at);
    return names;
  };
  ULONG size = 0;
  if (enumDev(TRUE, nullptr, &size) != SAR_OK || size == 0) return {"no device"};
  std::string devices(size, '\0');
  if (enumDev(TRUE, &devices[0], &size) != SAR_OK) return {"device list"};
  DEVHANDLE device = nullptr;
  if (connectDev(&devices[0], &device) != SAR_OK) return {"connect"};
  DEVINFO info;
  if (getDevInfo(device, &info) != SAR_OK) return {"device info"};
  size = 0;
  if (enumApplication(device, nullptr, &size) != SAR_OK) return {"application size"};
  std::string applications(size, '\0');
  if (enumApplication(device, &applications[0], &size) != SAR_OK) return {"applications"};
  // Taken by value, because the open call wants a non-const pointer to the name.
  for (std::string application : split(applications)) {
    walked.push_back("app " + application);
    HAPPLICATION app = nullptr;
    if (openApplication(device, &application[0], &app) != SAR_OK) return {"open application"};
    size = 0;
    if (enumContainer(app, nullptr, &size) != SAR_OK) return {"container size"};
    std::string containers(size, '\0');
    // A key without containers reports size 0, with no closing NUL; the second call is then left
    // out and split returns nothing.
    if (size > 0 && enumContainer(app, &containers[0], &size) != SAR_OK) return {"containers"};
    for (std::string container : split(containers)) {
      HCONTAINER handle = nullptr;
      if (openContainer(app, &container[0], &handle) != SAR_OK) return {"open " + container};
      // Not a type the tests expect, so a call that succeeds without writing shows up as 99.
      ULONG type = 99;
      if (getContainerType(handle, &type) != SAR_OK) return {"type " + container};
      walked.push_back(container + ":" + std::to_string(type));
      // Signing before encryption fixes the order of the collected certificates, which the test of
      // the enrolled key compares by position.
      for (int usage : {1, 0}) {
        if (certificates == nullptr) break;
        ULONG length = 0;
        // A usage without a certificate does not end the walk, unlike a failure of the other
        // calls: the container stays listed and is still closed.
        if (exportCertificate(handle, usage == 1 ? TRUE : FALSE, nullptr, &length) != SAR_OK) continue;
        WalkedCertificate cert;
        // The spare byte is not told to the library: length still holds the size from the first
        // call. The resize below cuts the buffer to the length the second call reports.
        cert.der.assign(length + 1, 0);
        if (exportCertificate(handle, usage == 1 ? TRUE : FALSE, cert.der.data(), &length) != SAR_OK) continue;
        cert.der.resize(length);
        cert.usage = usage;
        certificates->push_back(cert);
      }
      // Handles are given back innermost first: container, application, device.
      if (closeContainer(handle) != SAR_OK) return {"close " + container};
    }
    if (closeApplication(app) != SAR_OK) return {"close application"};
  }
  if (disconnectDev(device) != SAR_OK) return {"disconnect"};
  return walked;
}

// The bank profile's containers carry the key's serial in their names, and type 2 goes with SM2, 1
// with RSA. No certificate list is passed, so the export calls are not made.
TEST_F(SkfKeys, TheClientsWalkListsTheApplicationAndTheContainersLastFirst) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007", "bank"));
  const std::string serial = serialOf("sg1");
  const std::vector<std::string> expected = {std::string("app ") + kAppName, serial + "_SM2:2", serial + "_RSA:1"};
  EXPECT_EQ(clientWalk(*skf_), expected);
}

TEST_F(SkfKeys, TheClientsWalkReadsTheEnrolledCertificates) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007", "enrolled"));
  const KeyState state = emulator_.state("sg1");
  const testsupport::Bytes rsa = state.certificate("81");
  const testsupport::Bytes sm2 = state.certificate("82");
  // Lower bounds on the emulator's own certificates, so that the comparison below cannot pass on
  // two empty ones.
  ASSERT_GT(rsa.size(), 1300u);
  ASSERT_GT(sm2.size(), 300u);

  std::vector<WalkedCertificate> walked;
  EXPECT_EQ(clientWalk(*skf_, &walked),
            (std::vector<std::string>{std::string("app ") + kAppName, "Marovia-SM2:2", "Marovia-RSA:1"}));
  // The SM2 container has no encryption certificate; the RSA container,
  // without an exchange key, answers its signing certificate for both.
  ASSERT_EQ(walked.size(), 3u);
  const std::pair<testsupport::Bytes, int> expected[] = {{sm2, 1}, {rsa, 1}, {rsa, 0}};
  for (size_t i = 0; i < walked.size(); ++i) {
    // The size was asserted as 3 above, so i stays inside expected.
    EXPECT_EQ(testsupport::ToHex(walked[i].der), testsupport::ToHex(expected[i].first)) << i;
    EXPECT_EQ(walked[i].usage, expected[i].second) << i;
  }

  // The openssl program reads the subjects the emulator gave them.
  testsupport::ScratchDir dir("skfwalk");
  for (const auto& c : {std::make_pair(rsa, std::string("Test Customer RSA ")), std::make_pair(sm2, std::string("Test Customer SM2 "))}) {
    testsupport::WriteAll(dir.file("cert.der"), c.first);
    std::string subject;
    ASSERT_EQ(testsupport::RunProgram({"openssl", "x509", "-inform", "der", "-noout", "-subject", "-in",
                                       dir.file("cert.der")},
                                      "", &subject),
              0);
    // Both labels end in a blank and the serial follows, so the match also ties the certificate to
    // this key. The blanks around the equals sign are those openssl prints.
    EXPECT_NE(subject.find("CN = " + c.second + state.serial()), std::string::npos) << subject;
  }
}

TEST_F(SkfKeys, ApplicationListSizeRules) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  // The NULs are added as characters, since one inside a literal would end the text. 21 characters
  // and two NULs make 23 bytes.
  const std::string list = std::string(kAppName) + '\0' + '\0';
  const ULONG needed = static_cast<ULONG>(list.size());
  ULONG size = 0;
  EXPECT_EQ(enumApplication(device, nullptr, &size), kOk);
  EXPECT_EQ(size, needed);
  char buffer[64];
  // A filler that shows whether a refused call wrote to the buffer.
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  // 22 of 23 bytes: the call is refused but still reports the needed size, so a host can retry
  // with it.
  size = needed - 1;
  EXPECT_EQ(enumApplication(device, buffer, &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer[0], 'x');
  size = sizeof buffer;
  EXPECT_EQ(enumApplication(device, buffer, &size), kOk);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::string(buffer, size), list);

  // A null handle or a null size pointer is a parameter error, while a non-null handle that names
  // no device is a handle error.
  EXPECT_EQ(enumApplication(nullptr, buffer, &size), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(enumApplication(device, buffer, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(enumApplication(reinterpret_cast<DEVHANDLE>(uintptr_t{0x80F00000u}), buffer, &size),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(SkfKeys, ContainerListSizeRules) {
  DEVHANDLE blank = plugAndConnect("sg1");
  DEVHANDLE enrolled = plugAndConnect("sg2", "enrolled");
  ASSERT_NE(blank, nullptr);
  ASSERT_NE(enrolled, nullptr);
  HAPPLICATION empty = openApp(blank);
  // Not 0 beforehand, so the check below shows that the call itself wrote the 0.
  ULONG size = 77;
  EXPECT_EQ(enumContainer(empty, nullptr, &size), kOk);
  EXPECT_EQ(size, 0u);

  HAPPLICATION app = openApp(enrolled);
  const std::string list = std::string("Marovia-SM2") + '\0' + "Marovia-RSA" + '\0' + '\0';
  const ULONG needed = static_cast<ULONG>(list.size());
  size = 0;
  EXPECT_EQ(enumContainer(app, nullptr, &size), kOk);
  EXPECT_EQ(size, needed);
  std::string buffer(64, 'x');
  size = needed - 1;
  EXPECT_EQ(enumContainer(app, &buffer[0], &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer[0], 'x');
  size = static_cast<ULONG>(buffer.size());
  EXPECT_EQ(enumContainer(app, &buffer[0], &size), kOk);
  EXPECT_EQ(buffer.substr(0, size), list);
  EXPECT_EQ(enumContainer(nullptr, &buffer[0], &size), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(enumContainer(app, &buffer[0], nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

TEST_F(SkfKeys, ApplicationHandles) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  HAPPLICATION first = openApp(device);
  EXPECT_EQ(valueOf(first), 0x80110000u);
  // Opening the same name again gives the same handle, not a second object. The opens are not
  // counted: the single close below ends both.
  EXPECT_EQ(openApp(device), first);
  // Any name opens an application object of its own on the same key.
  HAPPLICATION second = openApp(device, "ANOTHER_APP");
  // The application handles on this device rise by 0x10000: 0x80110000, 0x80120000, then
  // 0x80130000 after the close.
  EXPECT_EQ(valueOf(second), 0x80120000u);
  ULONG size = 0;
  EXPECT_EQ(enumContainer(second, nullptr, &size), kOk);

  EXPECT_EQ(closeApplication(first), kOk);
  // Closing ends the handle at once, for listing and for a second close, but leaves the other
  // application on the key usable.
  EXPECT_EQ(enumContainer(first, nullptr, &size), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(closeApplication(first), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(enumContainer(second, nullptr, &size), kOk);
  // The freed index is not taken while there is room above.
  EXPECT_EQ(valueOf(openApp(device)), 0x80130000u);

  HAPPLICATION none = nullptr;
  std::string name = kAppName;
  EXPECT_EQ(openApplication(nullptr, &name[0], &none), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(openApplication(device, nullptr, &none), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(openApplication(device, &name[0], nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Non-null but matching no connected device, so the answer is the handle error and not the
  // parameter error.
  EXPECT_EQ(openApplication(reinterpret_cast<DEVHANDLE>(uintptr_t{0x80200000u}), &name[0], &none),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(closeApplication(nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(closeApplication(reinterpret_cast<HAPPLICATION>(uintptr_t{0x80F10000u})),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

}  // namespace
