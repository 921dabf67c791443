// The certificate reading over the key library and an emulated key: what
// it asks of the key, and what it reads when another program connects to
// the key in the middle of it (the key keeps one secure channel, so the
// reading's connection fails from then on).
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

size_t Count(const KeyEmulator& emulator, const char* kind, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : emulator.log(kKey, kind))
    if (line.rfind(prefix, 0) == 0) ++count;
  return count;
}

size_t Wrapped(const KeyEmulator& emulator) { return Count(emulator, "raw", kWrapped); }

// Index of the first card command starting with `prefix`, -1 when none.
int FirstCommand(const std::vector<std::string>& commands, const std::string& prefix) {
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

TEST(CryptoSkfKey, AReadingWhoseChannelAnotherProgramTookIsMadeAgainWholeSaveAtItsLastExport) {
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

  // The channel taken at each command of the walk after the connection. The
  // one moment the reading cannot tell from a certificate its container
  // does not hold is the export of the last container's second certificate
  // (nothing the key must answer comes after it): taken there, the reading
  // lacks that certificate, and those commands are one run.
  std::vector<std::string> lacking = whole;
  lacking.pop_back();
  std::vector<size_t> lackingAt;
  for (size_t nAfter = nConnect; nAfter < nReading; ++nAfter) {
    SCOPED_TRACE("channel taken at wrapped command " + std::to_string(nAfter + 1));
    emulator.clearLog();
    KeyFault taken;
    taken.layer = KeyFault::Layer::Outer;
    taken.match = kWrapped;
    taken.action = KeyFault::Action::Stale;
    taken.after = static_cast<int>(nAfter);
    ASSERT_TRUE(emulator.fault(kKey, taken));
    const std::vector<std::string> read = Read(result);
    EXPECT_EQ(result, 1);
    if (read != whole) {
      EXPECT_EQ(read, lacking);
      lackingAt.push_back(nAfter);
    }
    // The fault was met: the key refused a command of the reading.
    const std::vector<std::string> answers = emulator.log(kKey, "raw-answer");
    EXPECT_NE(std::find(answers.begin(), answers.end(), "6a80"), answers.end());
  }
  if (!lackingAt.empty()) EXPECT_EQ(lackingAt.back() - lackingAt.front() + 1, lackingAt.size());
}

// The enrolled key's SM2 container holds a signing certificate alone: a
// reading asks the key for no random bytes (GET CHALLENGE, 00 84) beyond
// what a bare connection does.
TEST(CryptoSkfKey, AContainerWithOneCertificateCostsNoProbe) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug(kKey, "7007", "enrolled"));
  emulator.clearLog();
  {
    CCryptoSKF skf;
    char szDevList[256] = {0};
    ASSERT_EQ(skf.CS_EnumDev(TUVK_SKF_LIBRARY, szDevList), 0);
    DEVHANDLE hDev = nullptr;
    ASSERT_EQ(skf.SKF_ConnectDev(szDevList, &hDev), static_cast<ULONG>(SAR_OK));
    skf.SKF_DisConnectDev(hDev);
  }
  const size_t nConnect = Count(emulator, "cmd", "0084");
  emulator.clearLog();
  int result = 0;
  const std::vector<std::string> read = Read(result);
  ASSERT_EQ(result, 1);
  // Its RSA container gives a certificate in both roles, the SM2 one in one.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(Count(emulator, "cmd", "0084"), nConnect);
  EXPECT_EQ(Count(emulator, "session", ""), 1u);
}

// The channel is taken in every walk, at a different point of each: the
// reading stops after the third walk and keeps the one that read the most
// (here the second, neither the first nor the last).
TEST(CryptoSkfKey, AChannelTakenInEveryWalkStopsAtTheThirdAndKeepsTheWalkThatReadMost) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug(kKey, "7007", "enrolled"));
  emulator.clearLog();
  int result = 0;
  const std::vector<std::string> whole = Read(result);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(whole.size(), 3u);  // the SM2 container's certificate first
  // Undisturbed, every card command came wrapped, so a card command's index
  // is its wrapped command's index on that channel. The certificates are
  // the card files 0282 (SM2) and 0281 (RSA): the channel taken at the
  // selection of 0282 reads nothing, at the selection of 0281 the SM2
  // certificate alone.
  const std::vector<std::string> commands = emulator.log(kKey, "cmd");
  ASSERT_EQ(commands.size(), Wrapped(emulator));
  const int nSm2 = FirstCommand(commands, "00a40000020282");
  const int nRsa = FirstCommand(commands, "00a40000020281");
  ASSERT_GE(nSm2, 0);
  ASSERT_GT(nRsa, nSm2);

  emulator.clearLog();
  KeyFault taken;
  taken.layer = KeyFault::Layer::Outer;
  taken.match = kWrapped;
  taken.action = KeyFault::Action::Stale;
  taken.after = nSm2;
  taken.then = {nRsa, nSm2};
  ASSERT_TRUE(emulator.fault(kKey, taken));
  EXPECT_EQ(Read(result), std::vector<std::string>{whole.front()});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Count(emulator, "session", ""), 3u);
}

}  // namespace
