// The device functions against emulated keys, through the loaded library:
// the name list, connections and their handles, the device record and the
// label.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "PopupDouble.h"
#include "SkfKeyFixture.h"

namespace {

constexpr ULONG kOk = SAR_OK;

TEST_F(SkfKeys, NameListTable) {
  // No key: size 0 with or without a buffer, the buffer untouched.
  char buffer[256];
  std::memset(buffer, 'x', sizeof buffer);
  ULONG size = 77;
  EXPECT_EQ(enumDev(TRUE, nullptr, &size), kOk);
  EXPECT_EQ(size, 0u);
  size = sizeof buffer;
  EXPECT_EQ(enumDev(FALSE, buffer, &size), kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(enumDev(TRUE, buffer, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));

  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  const std::string one = nameOf("sg1") + '\0' + '\0';
  size = 0;
  EXPECT_EQ(enumDev(TRUE, nullptr, &size), kOk);
  EXPECT_EQ(size, one.size());
  size = sizeof buffer;
  EXPECT_EQ(enumDev(TRUE, buffer, &size), kOk);
  EXPECT_EQ(std::string(buffer, size), one);

  ASSERT_TRUE(emulator_.plug("sg2", "700b"));
  const std::string two = nameOf("sg1") + '\0' + nameOf("sg2", "700b") + '\0' + '\0';
  size = 0;
  EXPECT_EQ(enumDev(TRUE, nullptr, &size), kOk);
  EXPECT_EQ(size, two.size());
  // One byte short: refused, and the caller's length stays.
  std::memset(buffer, 'x', sizeof buffer);
  size = static_cast<ULONG>(two.size() - 1);
  EXPECT_EQ(enumDev(TRUE, buffer, &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, two.size() - 1);
  EXPECT_EQ(buffer[0], 'x');
  size = static_cast<ULONG>(two.size());
  EXPECT_EQ(enumDev(TRUE, buffer, &size), kOk);
  EXPECT_EQ(std::string(buffer, size), two);
}

TEST_F(SkfKeys, DevicePresence) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  struct Case {
    std::string name;
    ULONG state;
  };
  const Case cases[] = {
      {nameOf("sg1"), DEV_PRESENT_STATE},
      {emulator_.socketPath("sg1", "7007"), DEV_ABSENT_STATE},  // without the product id
      {nameOf("sg2"), DEV_ABSENT_STATE},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    ULONG state = 99;
    EXPECT_EQ(getDevState(&name[0], &state), kOk);
    EXPECT_EQ(state, c.state) << c.name;
  }
  ULONG state = 0;
  EXPECT_EQ(getDevState(nullptr, &state), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

TEST_F(SkfKeys, ConnectionsAndTheirHandles) {
  DEVHANDLE first = plugAndConnect("sg1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(valueOf(first), 0x80100000u);
  std::string name = nameOf("sg1");
  DEVHANDLE again = nullptr;
  EXPECT_EQ(connectDev(&name[0], &again), kOk);
  EXPECT_EQ(again, first);

  DEVHANDLE second = plugAndConnect("sg2");
  EXPECT_EQ(valueOf(second), 0x80200000u);

  // A handle kept in a 32-bit signed integer comes back sign-extended.
  const int32_t kept = static_cast<int32_t>(valueOf(second));
  DEVHANDLE extended = reinterpret_cast<DEVHANDLE>(static_cast<intptr_t>(kept));
  DEVINFO info;
  EXPECT_EQ(getDevInfo(extended, &info), kOk);

  const ULONG invalidParam = SAR_INVALIDPARAMERR;
  const ULONG invalidHandle = SAR_INVALIDHANDLEERR;
  EXPECT_EQ(disconnectDev(nullptr), invalidParam);
  EXPECT_EQ(getDevInfo(nullptr, &info), invalidParam);
  EXPECT_EQ(getDevInfo(first, nullptr), invalidParam);
  EXPECT_EQ(disconnectDev(reinterpret_cast<DEVHANDLE>(uintptr_t{0x80F00000u})), invalidHandle);
  EXPECT_EQ(getDevInfo(reinterpret_cast<DEVHANDLE>(uintptr_t{0x80100001u}), &info), invalidHandle);
  EXPECT_EQ(getDevInfo(reinterpret_cast<DEVHANDLE>(uintptr_t{0x180100000ull}), &info), invalidHandle);
  DEVHANDLE none = nullptr;
  std::string unknown = nameOf("sg9");
  EXPECT_EQ(connectDev(&unknown[0], &none), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(connectDev(nullptr, &none), invalidParam);
  EXPECT_EQ(connectDev(&unknown[0], nullptr), invalidParam);

  // Two connections hold two references: the handle works until the second
  // disconnection, then still resolves and reaches a closed device.
  EXPECT_EQ(disconnectDev(first), kOk);
  EXPECT_EQ(getDevInfo(first, &info), kOk);
  EXPECT_EQ(disconnectDev(first), kOk);
  EXPECT_EQ(getDevInfo(first, &info), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(disconnectDev(second), kOk);
}

// A new connection sends the opening's commands and sets the key's language
// last, nothing after it; connecting the key again sends the probes only.
// The device information is read by the token API's opening alone, once (its
// load of the key reads the record and the label); the connection never
// reads it again, anywhere among its commands (SKF_GetDevInfo reads it when
// asked).
TEST_F(SkfKeys, ConnectionsSendOnlyTheirOwnCommands) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  std::string name = nameOf("sg1");
  DEVHANDLE device = nullptr;
  ASSERT_EQ(connectDev(&name[0], &device), kOk);
  std::vector<std::string> commands = emulator_.log("sg1", "cmd");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().compare(0, 8, "802a0010"), 0) << commands.back() << " after the language";
  const struct {
    const char* pszWhat;
    const char* pszCommand;
  } once[] = {
      {"the read of the device record", "8030000000"},
      {"the read of the label (the record's name)", "00b0007f20"},
      {"the language", "802a0010"},
  };
  for (const auto& r : once) {
    const auto count = std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.compare(0, std::strlen(r.pszCommand), r.pszCommand) == 0;
    });
    EXPECT_EQ(count, 1) << r.pszWhat << ": sent " << count << " times";
  }
  const size_t opened = commands.size();

  DEVHANDLE again = nullptr;
  ASSERT_EQ(connectDev(&name[0], &again), kOk);
  EXPECT_EQ(again, device);
  commands = emulator_.log("sg1", "cmd");
  // The library's probe of its connection, and the token API's of its open
  // device.
  const std::vector<std::string> probes(commands.begin() + static_cast<std::ptrdiff_t>(opened), commands.end());
  EXPECT_EQ(probes, std::vector<std::string>(2, "0084000010"));
}

TEST_F(SkfKeys, ReplugDropsTheDeadConnection) {
  DEVHANDLE first = plugAndConnect("sg1");
  DEVHANDLE other = plugAndConnect("sg2");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(emulator_.unplug("sg1"));
  DEVINFO info;
  EXPECT_EQ(getDevInfo(first, &info), static_cast<ULONG>(SAR_FAIL));
  DEVHANDLE second = plugAndConnect("sg1");
  // The dead entry is gone and a new one made after the largest index in use.
  EXPECT_EQ(valueOf(second), 0x80300000u);
  EXPECT_EQ(getDevInfo(second, &info), kOk);
  EXPECT_EQ(getDevInfo(first, &info), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(getDevInfo(other, &info), kOk);
}

TEST_F(SkfKeys, DeviceRecordFields) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  unsigned char raw[sizeof(DEVINFO)];
  std::memset(raw, 0xA5, sizeof raw);
  ASSERT_EQ(getDevInfo(device, reinterpret_cast<DEVINFO*>(raw)), kOk);

  auto text = [&](std::size_t offset, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(raw + offset), size);
  };
  auto padded = [](const std::string& value, std::size_t size) { return value + std::string(size - value.size(), '\0'); };
  auto u32 = [&](std::size_t offset) {
    return static_cast<uint32_t>(raw[offset]) | static_cast<uint32_t>(raw[offset + 1]) << 8 |
           static_cast<uint32_t>(raw[offset + 2]) << 16 | static_cast<uint32_t>(raw[offset + 3]) << 24;
  };
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(text(2, 64), padded("TUVK", 64));
  EXPECT_EQ(text(66, 64), padded("TUVK USBKEY", 64));
  EXPECT_EQ(text(130, 32), padded("TUVK_UKEY", 32));
  const std::string serial = emulator_.state("sg1").serial();
  ASSERT_GE(serial.size(), 16u);
  EXPECT_EQ(text(162, 32), padded(serial.substr(0, 16), 32));
  EXPECT_EQ(testsupport::ToHex(raw + 194, 4), "01000100");
  const struct {
    std::size_t offset;
    uint32_t value;
  } numbers[] = {{198, 0x102}, {202, 0x20400}, {206, 1}, {210, 0x101}, {214, 1024}, {218, 0}, {222, 64}, {226, 2048}};
  for (const auto& n : numbers) EXPECT_EQ(u32(n.offset), n.value) << n.offset;
  EXPECT_EQ(text(230, 17), "TUVK_UKEY|1.0.0.1");
  for (std::size_t i = 247; i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xA5) << i;  // left as the caller had it
}

TEST_F(SkfKeys, LabelGoesToTheConfigurationFile) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  std::string label31(31, 'L');
  label31[0] = 'A';
  ASSERT_EQ(setLabel(device, &label31[0]), kOk);
  const std::string p2 = emulator_.state("sg1").file("5032");
  ASSERT_GE(p2.size(), 2u * (127 + 32));
  EXPECT_EQ(p2.substr(2 * 127, 2 * 32), testsupport::ToHex(label31) + "00");

  std::string label32(32, 'M');
  std::string empty;
  EXPECT_EQ(setLabel(device, &label32[0]), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(setLabel(device, &empty[0]), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(setLabel(nullptr, &label31[0]), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(setLabel(device, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(emulator_.state("sg1").file("5032"), p2);  // refused labels write nothing
}

// The key asks for its button while the pop-up shows the tip; a press wipes
// it and leaves "P2" as a blank key's, a refusal leaves it as it was.
TEST_F(SkfKeys, InitialisationWaitsForTheKeysButton) {
  removePopupPipes();
  const auto initDevice = SKF_BIND(*skf_, SKF_InitDevice);
  const char kTipAndClose[] = R"([{"expect": "w", "reply": "status", "status": 0},
                                  {"expect": "a3", "reply": "status", "status": 0}])";
  const struct {
    KeyButton button;
    ULONG result;
    bool reset;
  } cases[] = {{KeyButton::Refuse, SAR_FAIL, false}, {KeyButton::Press, SAR_OK, true}};
  DEVHANDLE device = plugAndConnect("sg1", "enrolled");
  ASSERT_NE(device, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reset ? "press" : "refuse");
    const std::string before = emulator_.state("sg1").file("5032");
    PopupDouble popup(kTipAndClose, false);
    ASSERT_TRUE(popup.started());
    ASSERT_TRUE(emulator_.button("sg1", c.button));
    EXPECT_EQ(initDevice(device), c.result);
    EXPECT_EQ(popup.finish(), 0);
    const std::string p2 = emulator_.state("sg1").file("5032");
    if (!c.reset) {
      EXPECT_EQ(p2, before);
      continue;
    }
    ASSERT_EQ(p2.size(), 1312u * 2);
    EXPECT_EQ(p2.substr(0, 60),
              "010101020101"
              "810301820301830301840301850301860301870301880301");
    EXPECT_EQ(p2.find_first_not_of('0', 60), std::string::npos);
  }
  EXPECT_EQ(initDevice(nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

}  // namespace
