// The certificate reading over the key library and an emulated key, when
// another program connects to the key in the middle of it: the key keeps
// one secure channel, so the reading's connection fails from then on, and
// the reading must still come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptoSKF.h"
#include "KeyEmulatorFixture.h"

namespace {

const char kKey[] = "sg0";
const char kWrapped[] = "8074";  // every command under the secure channel

// What a reading yields, one "<CN>/<usage>/<type>" per certificate.
std::vector<std::string> Read(int& result) {
  CCryptoSKF skf;
  std::vector<CCerInfo> certs;
  result = skf.GetCertFromUSBKey(TUVK_SKF_LIBRARY, certs);
  std::vector<std::string> seen;
  for (const CCerInfo& cert : certs)
    seen.push_back(cert.strCerCN + "/" + std::to_string(cert.nCertUsage) + "/" + std::to_string(cert.nCertType));
  return seen;
}

size_t Wrapped(const KeyEmulator& emulator) {
  size_t count = 0;
  for (const std::string& line : emulator.log(kKey, "raw"))
    if (line.rfind(kWrapped, 0) == 0) ++count;
  return count;
}

TEST(CryptoSkfKey, AReadingWhoseChannelAnotherProgramTookIsMadeAgainWhole) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug(kKey, "7007", "enrolled"));

  // A connection alone, then a whole reading undisturbed: the commands a
  // taken channel can meet lie between the two counts.
  emulator.clearLog();
  {
    CCryptoSKF skf;
    char szDevList[256] = {0};
    ASSERT_EQ(skf.CS_EnumDev(TUVK_SKF_LIBRARY, szDevList), 0);
    DEVHANDLE hDev = nullptr;
    ASSERT_EQ(skf.SKF_ConnectDev(szDevList, &hDev), static_cast<ULONG>(SAR_OK));
    skf.SKF_DisConnectDev(hDev);
  }
  const size_t nConnect = Wrapped(emulator);
  emulator.clearLog();
  int result = 0;
  const std::vector<std::string> whole = Read(result);
  ASSERT_EQ(result, 1);
  ASSERT_GE(whole.size(), 2u);
  const size_t nReading = Wrapped(emulator);
  ASSERT_GT(nReading, nConnect);

  // The channel taken at each command of the walk after the connection.
  for (size_t nAfter = nConnect; nAfter < nReading; ++nAfter) {
    SCOPED_TRACE("channel taken at wrapped command " + std::to_string(nAfter + 1));
    emulator.clearLog();
    KeyFault taken;
    taken.layer = KeyFault::Layer::Outer;
    taken.match = kWrapped;
    taken.action = KeyFault::Action::Stale;
    taken.after = static_cast<int>(nAfter);
    ASSERT_TRUE(emulator.fault(kKey, taken));
    EXPECT_EQ(Read(result), whole);
    EXPECT_EQ(result, 1);
    // The fault was met: the key refused a command of the reading.
    const std::vector<std::string> answers = emulator.log(kKey, "raw-answer");
    EXPECT_NE(std::find(answers.begin(), answers.end(), "6a80"), answers.end());
  }
}

}  // namespace
