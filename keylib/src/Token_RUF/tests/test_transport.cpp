/*
 * Exercises the path from finding a key to exchanging APDUs with it. The first tests cover id
 * matching and the packing of list entries; the next go through the zq_mass functions to emulated
 * keys behind Unix sockets; the last run the SCSI generic port with its ioctl replaced by
 * fakeIoctl. That replacement is steered and observed through the g_ variables, which SgPortTest
 * resets before each of its tests. Tests that must not meet the emulator first unset
 * TUVK_KEY_EMULATOR.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "EnumEntries.h"
#include "KeyEmulatorFixture.h"
#include "KeyIdentity.h"
#include "ScsiPort.h"
#include "zq_mass.h"

namespace {

TEST(KeyIdentityTest, MatchingTable) {
  struct Case {
    unsigned vid, pid;
    int index;
  };
  // Vendor and product must both match. The result is the index of the known key, or -1, so 0 is a
  // hit and must not be read as "not found".
  for (const Case& c : {Case{0x1677, 0x7007, 0}, Case{0x1677, 0x700B, 1}, Case{0x1677, 0x7008, -1},
                        Case{0x1234, 0x7007, -1}, Case{0, 0, -1}}) {
    EXPECT_EQ(matchKnownKey(c.vid, c.pid), c.index) << std::hex << c.vid << ":" << c.pid;
  }
  EXPECT_EQ(atoiHex("700b"), 0x700B);
  EXPECT_EQ(atoiHex("700B\n"), 0x700B);
  // The bad character still takes up a digit position: 1, 7, 0, 7 gives 0x1707, not 0x177.
  EXPECT_EQ(atoiHex("17x7"), 0x1707);  // a non-digit counts as 0
  unsigned char out[3] = {0, 0, 0};
  // Two bytes written at offset 1 end exactly at the capacity of 3. At offset 2 they would need 4,
  // so the call further down is refused.
  EXPECT_TRUE(appendU16_BE(out, 1, 3, 0x700B));
  EXPECT_EQ(out[1], 0x70);
  EXPECT_EQ(out[2], 0x0B);
  EXPECT_FALSE(appendU16_BE(out, 2, 3, 0x1234));
}

TEST(KeyIdentityTest, PackingRespectsCapacity) {
  char list[32];
  // A non-zero fill makes sure that the zero found after the entry was written by packEnumEntry.
  std::memset(list, 0x55, sizeof list);
  int used = 0;
  // "/dev/sg2" (8) + 2 id bytes + zero = 11, plus the list's final zero = 12
  EXPECT_FALSE(packEnumEntry(list, 11, &used, "/dev/sg2", 0x700B));
  // A refused entry leaves the used count alone, so the caller can still trust what was packed
  // before it.
  EXPECT_EQ(used, 0);
  EXPECT_TRUE(packEnumEntry(list, 12, &used, "/dev/sg2", 0x700B));
  EXPECT_EQ(used, 11);
  // The explicit length of 10 takes the 8 path characters and the 2 id bytes. The ids are raw
  // bytes, not hex text.
  EXPECT_EQ(std::string(list, 11), std::string("/dev/sg2\x70\x0B", 10) + std::string(1, '\0'));
}

TEST(ZqMassEnumTest, RefusedArgumentsAndNoHardware) {
  unsetenv("TUVK_KEY_EMULATOR");
  char list[64];
  int size = 0, count = 7;
  // A size of 0 is refused outright, unlike a small but positive size, which succeeds with fewer
  // entries.
  EXPECT_EQ(zq_mass_enumdevice(list, &size, &count), -1);
  size = sizeof list;
  EXPECT_EQ(zq_mass_enumdevice(nullptr, &size, &count), -1);
  // This machine has no key: nothing listed, still a success.
  EXPECT_EQ(zq_mass_enumdevice(list, &size, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, 0);
}

TEST(ZqMassEnumTest, ListsEmulatedKeysAndFollowsUnplug) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg0", "7007"));
  ASSERT_TRUE(emulator.plug("sg1", "700B"));
  ASSERT_TRUE(emulator.plug("sg2", "7008"));  // our vendor, unknown product: not listed

  char list[2048];
  // The size works both ways: it carries the buffer's capacity in and the bytes used out. It
  // therefore has to be set again before another call.
  int size = sizeof list, count = 0;
  ASSERT_EQ(zq_mass_enumdevice(list, &size, &count), 0);
  EXPECT_EQ(count, 2);
  const std::vector<std::string> found = enumEntries(list, size);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], emulator.socketPath("sg0", "7007") + "\x70\x07");
  // The key was plugged as "700B", but its socket path is spelled in lower case.
  EXPECT_EQ(found[1], emulator.socketPath("sg1", "700b") + "\x70\x0B");
  // The added 2 is one terminating zero for each of the two entries. The list's final zero is not
  // counted in the size.
  EXPECT_EQ(size, static_cast<int>(found[0].size() + found[1].size() + 2));

  // Too small for the second entry: the first is kept.
  int small = static_cast<int>(found[0].size()) + 2;
  // The first entry needs its own zero and the list's final zero, so its length plus 2 is the
  // smallest buffer that holds it.
  ASSERT_EQ(zq_mass_enumdevice(list, &small, &count), 0);
  EXPECT_EQ(count, 1);
  // Too small for any entry.
  int tiny = 4;
  ASSERT_EQ(zq_mass_enumdevice(list, &tiny, &count), 0);
  EXPECT_EQ(count, 0);

  ASSERT_TRUE(emulator.unplug("sg0"));
  size = sizeof list;
  ASSERT_EQ(zq_mass_enumdevice(list, &size, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(enumEntries(list, size).at(0), emulator.socketPath("sg1", "700b") + "\x70\x0B");
}

TEST(ZqMassExchangeTest, ApduRoundTripAndLostKey) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg0", "7007", "nochannel"));
  void* handle = nullptr;
  EXPECT_EQ(zq_mass_connect((emulator.folder() + "/missing.sock").c_str(), &handle), -1);
  ASSERT_EQ(zq_mass_connect(emulator.socketPath("sg0", "7007").c_str(), &handle), 0);
  // GET CHALLENGE; the last byte, 0x10, asks for 16 bytes.
  const unsigned char getRandom[5] = {0x00, 0x84, 0x00, 0x00, 0x10};
  unsigned char response[2048];
  // The length passes the capacity in and the answer's length out, so it is restored before the
  // next command.
  unsigned length = sizeof response;
  ASSERT_EQ(zq_mass_sendcmd(handle, getRandom, 5, response, &length), 0);
  EXPECT_EQ(length, 18u);  // 16 random bytes and 90 00
  EXPECT_EQ(response[16], 0x90);
  EXPECT_EQ(emulator.log("sg0", "raw").back(), "0084000010");

  ASSERT_TRUE(emulator.unplug("sg0"));  // the key is pulled: its connections close
  length = sizeof response;
  EXPECT_EQ(zq_mass_sendcmd(handle, getRandom, 5, response, &length), -1);
  // A lost key does not release the handle. It must still be disconnected, and that succeeds.
  EXPECT_EQ(zq_mass_disconnect(handle), 0);
}

// A program killed in the middle of its commands resets its connection; the
// emulator ends that connection and goes on serving the others.
TEST(ZqMassExchangeTest, ConnectionResetByAKilledProgramLeavesTheEmulatorServing) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg0", "7007", "nochannel"));
  const std::string path = emulator.socketPath("sg0", "7007");
  // Several rounds show that the emulator outlives repeated resets, not just the first.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the copy below includes.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A write of GET CHALLENGE: direction 1, the write CDB, length, the APDU.
    const unsigned char request[] = {0x01, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x01, 0x05, 0x00,
                                     0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x10};
    // The 16 bytes are 1 for the direction, 6 of CDB, 4 of length with the low byte first (05 00
    // 00 00) and 5 of APDU. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE
    // would end the test program.
    ASSERT_EQ(send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
    pollfd answered = {fd, POLLIN, 0};
    // Waits up to five seconds for the answer to arrive but does not read it, because the unread
    // bytes are what make the close below a reset.
    ASSERT_EQ(poll(&answered, 1, 5000), 1);
    // Another command, then closed with the first answer unread: the
    // emulator's next read or write on this connection fails with a reset.
    ASSERT_EQ(send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
    close(fd);
  }
  void* handle = nullptr;
  ASSERT_EQ(zq_mass_connect(path.c_str(), &handle), 0);
  const unsigned char getRandom[5] = {0x00, 0x84, 0x00, 0x00, 0x10};
  unsigned char response[2048];
  unsigned length = sizeof response;
  EXPECT_EQ(zq_mass_sendcmd(handle, getRandom, 5, response, &length), 0);
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(zq_mass_disconnect(handle), 0);
  EXPECT_TRUE(emulator.state("sg0").valid());
}

// The real SCSI generic port, with the ioctl replaced by a recorder.
struct RecordedCall {
  int direction;
  std::vector<unsigned char> cdb;
  unsigned length;
  std::vector<unsigned char> data;
  int interfaceId;
  unsigned flags;
  unsigned timeout;
};
// Calls in the order they were made. A call's position here is the index that g_failCall and
// g_badStatusCall refer to, so clearing the list restarts the numbering.
std::vector<RecordedCall> g_calls;
int g_failCall = -1;       // index of the call whose ioctl fails
int g_badStatusCall = -1;  // index of the call that gets SCSI status 2
// Reported as the count of requested bytes that were not transferred.
int g_resid = 0;
std::vector<unsigned char> g_answer;

// Plays the driver for SG_IO. The call is recorded before any failure is applied, so failed calls
// count as well.
int fakeIoctl(int, unsigned long request, void* argument) {
  if (request != SG_IO) return -1;
  auto* header = static_cast<sg_io_hdr_t*>(argument);
  RecordedCall call;
  call.direction = header->dxfer_direction;
  // The command and the data are copied, since the header merely points at buffers of the caller
  // that may be gone when the test looks at them.
  call.cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
  call.length = header->dxfer_len;
  call.interfaceId = header->interface_id;
  call.flags = header->flags;
  call.timeout = header->timeout;
  if (header->dxfer_direction == SG_DXFER_TO_DEV) {
    auto* p = static_cast<unsigned char*>(header->dxferp);
    call.data.assign(p, p + header->dxfer_len);
  } else {
    // The copy is limited to the caller's buffer, so the 130-byte answer cannot overrun a 64-byte
    // response.
    std::memcpy(header->dxferp, g_answer.data(), std::min<std::size_t>(g_answer.size(), header->dxfer_len));
  }
  const int index = static_cast<int>(g_calls.size());
  g_calls.push_back(call);
  // A failed ioctl returns before status and resid are filled in, whereas a bad status comes with
  // a return value of 0. The port has to check both.
  if (index == g_failCall) return -1;
  header->status = index == g_badStatusCall ? 2 : 0;
  header->resid = g_resid;
  return 0;
}

class SgPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TUVK_KEY_EMULATOR");
    // An ordinary temporary file serves as the device node: it can be opened, and the SG_IO
    // requests go to the replacement.
    char path[] = "/tmp/sg-node-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_NE(fd, -1);
    close(fd);
    node_ = path;
    g_calls.clear();
    g_failCall = g_badStatusCall = -1;
    g_resid = 0;
    g_answer.assign(130, 0x5A);
    setSgIoctlForTesting(&fakeIoctl);
  }
  void TearDown() override {
    // Takes the replacement out again, so later tests do not run against it.
    setSgIoctlForTesting(nullptr);
    unlink(node_.c_str());
  }
  std::string node_;
};

TEST_F(SgPortTest, IssuesTheVendorCommands) {
  void* handle = nullptr;
  ASSERT_EQ(zq_mass_connect(node_.c_str(), &handle), 0);
  const unsigned char apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x10};
  unsigned char response[2048];
  unsigned length = sizeof response;
  // The port works out the answer's length as requested minus residual: with a residual of 1918,
  // 2048 - 1918 = 130.
  g_resid = 2048 - 130;
  ASSERT_EQ(zq_mass_sendcmd(handle, apdu, 5, response, &length), 0);
  EXPECT_EQ(length, 130u);
  // One APDU takes two SCSI commands, a write that carries it and a read that fetches the answer.
  // Their CDBs differ in the second byte alone.
  ASSERT_EQ(g_calls.size(), 2u);
  const std::vector<unsigned char> write = {0xFF, 0x01, 0x00, 0x00, 0x01, 0x01};
  const std::vector<unsigned char> read = {0xFF, 0x02, 0x00, 0x00, 0x01, 0x01};
  EXPECT_EQ(g_calls[0].cdb, write);
  EXPECT_EQ(g_calls[0].direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(g_calls[0].length, 5u);
  EXPECT_EQ(g_calls[0].data, std::vector<unsigned char>(apdu, apdu + 5));
  EXPECT_EQ(g_calls[1].cdb, read);
  EXPECT_EQ(g_calls[1].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(g_calls[1].length, 2048u);
  for (const RecordedCall& call : g_calls) {
    EXPECT_EQ(call.interfaceId, 'S');
    EXPECT_EQ(call.flags, 2u);
    EXPECT_EQ(call.timeout, 0u);
  }
  zq_mass_disconnect(handle);
}

TEST_F(SgPortTest, FailuresMapToTheirCodes) {
  struct Case {
    const char* name;
    int failCall, badStatusCall, result;
    std::size_t calls;
  };
  // The result tells which half failed: -1 for the write, -2 for the read. After a failed write
  // the read must not be issued, hence one recorded call instead of two.
  const Case cases[] = {
      {"write ioctl fails", 0, -1, -1, 1},
      {"write status", -1, 0, -1, 1},
      {"read ioctl fails", 1, -1, -2, 2},
      {"read status", -1, 1, -2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that index 0 is again the write and index 1 the read.
    g_calls.clear();
    g_failCall = c.failCall;
    g_badStatusCall = c.badStatusCall;
    void* handle = nullptr;
    ASSERT_EQ(zq_mass_connect(node_.c_str(), &handle), 0);
    const unsigned char apdu[4] = {0x80, 0x30, 0x00, 0x00};
    unsigned char response[64];
    unsigned length = sizeof response;
    EXPECT_EQ(zq_mass_sendcmd(handle, apdu, 4, response, &length), c.result);
    EXPECT_EQ(g_calls.size(), c.calls);
    zq_mass_disconnect(handle);
  }
}

TEST_F(SgPortTest, DescriptorZeroIsAValidOpen) {
  // CI runs without standard input: the node may well get descriptor 0.
  const int saved = dup(0);
  // The system hands out the lowest free descriptor, so the next open is likely to get 0. A port
  // that took 0 for a failure would fail here.
  close(0);
  void* handle = nullptr;
  EXPECT_EQ(zq_mass_connect(node_.c_str(), &handle), 0);
  zq_mass_disconnect(handle);
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  }
  EXPECT_EQ(zq_mass_connect("/nonexistent/sg9", &handle), -1);
}

}  // namespace
