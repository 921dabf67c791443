// Card command layer against the emulated key: chunking of files, random
// numbers and symmetric data, PIN blocks and the try counter, the rights a
// verified PIN opens, initialisation with the button, and status words that
// the key answers in the middle of an operation.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "CardCommands.h"
#include "CardLayerFixture.h"
#include "Chunking.h"
#include "PinBlock.h"

namespace {

using namespace cardtest;

// Checks how the command layer cuts work into commands and reacts to answers, first on the plain
// arithmetic and then on an emulated key. CardLayerTest starts an emulator and a blank key for
// each test, so PIN counters, files and keys begin in the same state. A typical test calls mark(),
// runs one c_ function, then compares its result with the logged commands. Order matters on the
// key: file reads and writes act on the file selected before, and a PIN block is good just for the
// command after its challenge.
const ByteArray kConfigFile("P2");
const char kDefaultPin[] = "90817263";
// Belongs to PIN number 2, the administrator PIN; kDefaultPin is for number 1.
const char kSoPin[] = "12345678";

UKeyPin pinOf(const char* text) {
  UKeyPin pin;
  pin = text;  // the SM4-protected form the token API hands down
  return pin;
}

// Sets the PIN through setPlainPin, the other form a UKeyPin can hold. Both forms have to end up
// as the same PIN on the key.
UKeyPin plainPin(const char* text) {
  UKeyPin pin;
  pin.setPlainPin(ByteArray(text));
  return pin;
}

// ---- the chunk arithmetic -------------------------------------------------------

TEST(ChunkingTest, DivisionTable) {
  struct Case {
    const char* name;
    void (*divide)(int, int&, int&);
    int length, blocks, rest;
  };
  // Reads are cut at 196 and writes at 256, so 400 = 2 * 196 + 8 and 600 = 2 * 256 + 88. A length
  // below one chunk gives 0 and 0, not a rest: the caller has to treat no blocks as one command
  // with the whole length.
  const Case cases[] = {
      {"read 392", randomBlock, 392, 2, 0},   {"read 400", randomBlock, 400, 2, 8},
      {"read 100", randomBlock, 100, 0, 0},   {"read 196", randomBlock, 196, 1, 0},
      {"write 600", writeFileBlock, 600, 2, 88}, {"write 255", writeFileBlock, 255, 0, 0},
      {"write 256", writeFileBlock, 256, 1, 0},  {"write 0", writeFileBlock, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that both outputs are really written, even where the expected value
    // is 0.
    int blocks = -1, rest = -1;
    c.divide(c.length, blocks, rest);
    EXPECT_EQ(blocks, c.blocks) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }

  struct DataCase {
    unsigned length;
    int blocks, rest;
  };
  // Symmetric data is cut at 240 bytes, a multiple of the 16-byte cipher block, so 496 = 2 * 240 +
  // 16. Any other cut inside a block would break the cipher.
  for (const DataCase& c : {DataCase{496, 2, 16}, DataCase{480, 2, 0}, DataCase{100, 0, 0}, DataCase{240, 1, 0}}) {
    int blocks = -1, rest = -1;
    dataBlock(pattern(c.length), blocks, rest);
    EXPECT_EQ(blocks, c.blocks) << c.length;
    EXPECT_EQ(rest, c.rest) << c.length;
  }
  int blocks = 7, rest = 9;
  dataBlock(ByteArray(), blocks, rest);
  EXPECT_EQ(blocks, 7);  // empty data leave both untouched
  EXPECT_EQ(rest, 9);
}

// Run-length form of the chunk sizes: {size, count} pairs.
std::vector<std::pair<unsigned, unsigned>> runs(const std::vector<unsigned>& sizes) {
  std::vector<std::pair<unsigned, unsigned>> out;
  // Joins neighbours only, so the order of sizes survives: 256, 256, 257, 256 becomes {256,2},
  // {257,1}, {256,1}.
  for (unsigned s : sizes) {
    if (!out.empty() && out.back().first == s)
      ++out.back().second;
    else
      out.push_back({s, 1});
  }
  return out;
}

TEST(ChunkingTest, TransactionDataTable) {
  using Runs = std::vector<std::pair<unsigned, unsigned>>;
  struct Case {
    unsigned length;
    Runs expected;
  };
  // Up to 102400 bytes the chunk is 256, above that 150. When data goes beyond 65536 bytes, chunk
  // number 256 takes 257: 65537 = 255 * 256 + 257, whereas 65536 stays at 256 even chunks.
  const Case cases[] = {
      {70000, {{256, 255}, {257, 1}, {256, 17}, {111, 1}}},
      {65536, {{256, 256}}},
      {65537, {{256, 255}, {257, 1}}},
      {200000, {{150, 1333}, {50, 1}}},
      {102400, {{256, 255}, {257, 1}, {256, 143}, {255, 1}}},
      {102401, {{150, 682}, {101, 1}}},
      {300, {{256, 1}, {44, 1}}},
      {100, {{100, 1}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    const ByteArray data = pattern(c.length);
    std::vector<DataChunk> chunks;
    ASSERT_TRUE(tradeDataBlock(data, chunks));
    std::vector<unsigned> sizes;
    // The chunks point into data and do not own a copy, so they are good only as long as data
    // lives. Moving this pointer along proves there is no gap or overlap.
    const unsigned char* expectedStart = data.data();
    for (const DataChunk& chunk : chunks) {
      EXPECT_EQ(chunk.data, expectedStart) << c.length << ": chunks must follow each other";
      expectedStart += chunk.length;
      sizes.push_back(chunk.length);
    }
    EXPECT_EQ(runs(sizes), c.expected) << c.length;
  }
}

// ---- against the emulated key --------------------------------------------------------

class CardLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    // This profile starts with the default user PIN and six tries, which the PIN tests count on.
    key_.reset(new ConnectedKey(emulator_, "sg0", "blank"));
    ASSERT_TRUE(key_->ok());
  }
  const DeviceHandle& h() const { return key_->handle(); }

  // Has to outlive key_, which is built on it; members are destroyed in reverse order of
  // declaration.
  KeyEmulator emulator_;
  std::unique_ptr<ConnectedKey> key_;
};

// The read commands as (offset, length) pairs.
std::vector<std::pair<unsigned, unsigned>> readsOf(const std::vector<std::string>& commands) {
  std::vector<std::pair<unsigned, unsigned>> out;
  for (const std::string& c : commands) {
    if (!startsWith(c, "00b0")) continue;
    // Bytes three and four of the command hold the offset: 00b00064 reads at 0x0064 = 100.
    const unsigned offset = static_cast<unsigned>(std::stoul(c.substr(4, 4), nullptr, 16));
    out.push_back({offset, lcOf(c)});
  }
  return out;
}

std::vector<std::pair<unsigned, unsigned>> writesOf(const std::vector<std::string>& commands) {
  std::vector<std::pair<unsigned, unsigned>> out;
  for (const std::string& c : commands) {
    // Keeps the write commands, so selects and other traffic do not disturb the comparison.
    if (!startsWith(c, "00d6")) continue;
    const unsigned offset = static_cast<unsigned>(std::stoul(c.substr(4, 4), nullptr, 16));
    out.push_back({offset, lcOf(c)});
  }
  return out;
}

TEST_F(CardLayerTest, FileChunksAndRoundTrip) {
  using Pairs = std::vector<std::pair<unsigned, unsigned>>;
  // The later reads and writes name no file; they work on the one selected here.
  ASSERT_EQ(c_selectFile(h(), kConfigFile), 0x9000);

  const ByteArray data = pattern(600, 3);
  key_->mark();
  ASSERT_EQ(c_updateBinFile(h(), 100, 600, data), 0x9000);
  // Each offset is the one before plus 256: 100, 356, 612. The last command takes the remaining
  // 600 - 512 = 88 bytes.
  EXPECT_EQ(writesOf(key_->commands()), (Pairs{{100, 256}, {356, 256}, {612, 88}}));

  struct Case {
    int offset, length;
    Pairs reads;
  };
  // The reads start at 100, where the pattern was written, so the expected bytes are simply its
  // beginning. Length 0 sends no command, succeeds and still empties the output.
  const Case cases[] = {
      {100, 400, {{100, 196}, {296, 196}, {492, 8}}},
      {100, 392, {{100, 196}, {296, 196}}},
      {100, 100, {{100, 100}}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    ByteArray out("stale");
    key_->mark();
    EXPECT_EQ(c_readBinFile(h(), c.offset, c.length, out), 0x9000) << c.length;
    EXPECT_EQ(readsOf(key_->commands()), c.reads) << c.length;
    EXPECT_EQ(ToHex(out), ToHex(data.left(static_cast<unsigned>(c.length)))) << c.length;
  }

  // Below one chunk the data go in one command.
  key_->mark();
  ASSERT_EQ(c_updateBinFile(h(), 0, 60, pattern(60)), 0x9000);
  EXPECT_EQ(writesOf(key_->commands()), (Pairs{{0, 60}}));
}

TEST_F(CardLayerTest, BadRangesSendNothing) {
  struct Case {
    int offset, length;
  };
  // A later chunk past offset 0x7FFF would wrap to the start of the file.
  for (const Case& c : {Case{0x8000, 10}, Case{-1, 10}, Case{0, -1}, Case{0x7F00, 1000}, Case{0x7F3C, 392}}) {
    // The range check looks at where the later chunks begin. Reading 392 bytes at 0x7F3C puts the
    // second chunk at 0x7F3C + 0xC4 = 0x8000, one too far, so not even the first chunk may go out.
    key_->mark();
    ByteArray out;
    EXPECT_EQ(c_readBinFile(h(), c.offset, c.length, out), CARD_BAD_RANGE) << c.offset << "," << c.length;
    EXPECT_EQ(c_updateBinFile(h(), c.offset, c.length, pattern(10)), CARD_BAD_RANGE);
    EXPECT_TRUE(key_->commands().empty());
  }
  // Data shorter than the length asked for would be read past its end.
  EXPECT_EQ(c_updateBinFile(h(), 0, 20, pattern(10)), CARD_BAD_RANGE);

  // The last chunk may start at 0x7FFF itself (the key answers for its file).
  key_->mark();
  ByteArray out;
  // 0x7F3B + 0xC4 = 0x7FFF is the highest start allowed, so the range check lets this pass. The
  // result is ignored because it depends on the size of the selected file; the log shows that a
  // read was sent.
  c_readBinFile(h(), 0x7F3B, 392, out);
  EXPECT_EQ(readsOf(key_->commands()), (std::vector<std::pair<unsigned, unsigned>>{{0x7F3B, 196}}));
}

TEST_F(CardLayerTest, RandomRequests) {
  struct Case {
    int n;
    int result;
    unsigned requests;
  };
  for (const Case& c : {Case{20, 0x9000, 2}, Case{32, 0x9000, 2}, Case{5, 0x9000, 1}, Case{0, 0, 0},
                        Case{-1, CARD_BAD_ARG, 0}}) {
    key_->mark();
    ByteArray out;
    EXPECT_EQ(c_getRandom(h(), c.n, out), c.result) << c.n;
    // The key is asked for 16 bytes at a time and the surplus is cut off: 20 bytes take two
    // requests, of which 12 bytes are dropped. A count of 0 returns 0 and not 0x9000.
    EXPECT_EQ(out.length(), static_cast<unsigned>(c.n > 0 ? c.n : 0)) << c.n;
    const std::vector<std::string> commands = key_->commands();
    EXPECT_EQ(commands.size(), c.requests) << c.n;
    for (const std::string& command : commands) EXPECT_EQ(command, "0084000010");
  }
}

// A status word other than 9000 at a later step ends the operation with it,
// nothing more goes to the key, and file and random reads keep what came
// before.
TEST_F(CardLayerTest, InjectedStatusEndsTheOperation) {
  // Prepares what the cases below share: a selected file with 400 known bytes and a key in slot
  // 0xA1.
  ASSERT_EQ(c_selectFile(h(), kConfigFile), 0x9000);
  ASSERT_EQ(c_updateBinFile(h(), 0, 400, pattern(400, 5)), 0x9000);
  ASSERT_EQ(c_reloadSO(h(), 0xA1, 0x21, pattern(16, 2)), 0x9000);

  // after is the number of matching commands that still pass before sw is answered; keptBytes is
  // what the output must hold afterwards.
  struct Case {
    const char* name;
    const char* match;
    int after;
    const char* sw;
    std::function<int(ByteArray&)> run;
    unsigned keptBytes;
  };
  const ByteArray iv = pattern(16, 9);
  // The kept lengths follow from the chunks already done: two reads of 196 are 392, one random
  // request is 16, one cipher chunk is 240. In the environment case the first chunk is complete
  // when the second environment command fails.
  const Case cases[] = {
      {"third file chunk", "00b0", 2, "6a82", [&](ByteArray& out) { return c_readBinFile(h(), 0, 400, out); }, 392},
      {"second file chunk", "00b0", 1, "6581", [&](ByteArray& out) { return c_readBinFile(h(), 0, 400, out); }, 196},
      {"second write", "00d6", 1, "6581", [&](ByteArray&) { return c_updateBinFile(h(), 0, 600, pattern(600)); }, 0},
      {"second random request", "0084", 1, "6a80", [&](ByteArray& out) { return c_getRandom(h(), 40, out); }, 16},
      {"challenge of a PIN", "0084", 0, "6a80",
       [&](ByteArray&) { return c_verifyPin(h(), 1, pinOf(kDefaultPin)); }, 0},
      {"second CBC chunk", "802a8680", 1, "6a80",
       [&](ByteArray& out) { return c_symm_encrypt(h(), 0xA1, true, pattern(496), iv, out); }, 240},
      {"CBC environment", "802281b8", 1, "6a88",
       [&](ByteArray& out) { return c_symm_encrypt(h(), 0xA1, true, pattern(496), iv, out); }, 240},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(key_->injectStatus(c.match, c.after, c.sw)) << c.name;
    key_->mark();
    ByteArray out;
    // The status is compared as the number behind its hex text, so "6a82" has to come back as
    // 0x6A82, not as a general error.
    EXPECT_EQ(c.run(out), static_cast<int>(std::stoul(c.sw, nullptr, 16))) << c.name;
    const std::vector<std::string> commands = key_->commands();
    ASSERT_FALSE(commands.empty()) << c.name;
    unsigned matching = 0;
    for (const std::string& command : commands)
      if (startsWith(command, c.match)) ++matching;
    // The passed commands plus the failing one. A higher count would mean a retry or that the loop
    // ran on.
    EXPECT_EQ(matching, static_cast<unsigned>(c.after + 1)) << c.name;
    EXPECT_TRUE(startsWith(commands.back(), c.match)) << c.name << ": sent after the failure: " << commands.back();
    EXPECT_EQ(out.length(), c.keptBytes) << c.name;
  }
}

// ---- PINs ---------------------------------------------------------------------------

TEST_F(CardLayerTest, PinTriesCountDownAndBlock) {
  // The low digit is the number of tries left, here all six.
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x63C6);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);

  // Every PIN form the token API hands down reaches the key as the same PIN.
  EXPECT_EQ(c_verifyPin(h(), 1, plainPin(kDefaultPin)), 0x9000);

  const int expected[] = {0x63C5, 0x63C4, 0x63C3};
  for (int sw : expected) EXPECT_EQ(c_verifyPin(h(), 1, pinOf("11111111")), sw);
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x63C3);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);  // a right PIN refills the tries
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x63C6);

  // Six wrong PINs in a row count down from the refilled six to zero, which blocks the PIN.
  const int toBlock[] = {0x63C5, 0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x63C0};
  for (int sw : toBlock) EXPECT_EQ(c_verifyPin(h(), 1, pinOf("11111111")), sw);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x6983);  // blocked: not even the right PIN
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x6983);
  // The administrator PIN has its own counter.
  EXPECT_EQ(c_getPinRetryTimes(h(), 2), 0x63C6);

  // PIN numbers other than 1 and 2 are turned down with the layer's own error code instead of a
  // status word.
  EXPECT_EQ(c_verifyPin(h(), 3, pinOf(kDefaultPin)), CARD_BAD_ARG);
  EXPECT_EQ(c_getPinRetryTimes(h(), 0), CARD_BAD_ARG);
}

TEST_F(CardLayerTest, VerifiedPinOpensRightsUntilFailureOrNewChannel) {
  // Making a key pair needs the user PIN, so its status shows whether the verified state is still
  // there.
  const auto generate = [&] { return c_generateKeyPair(h(), 0x83, 0xD1); };
  EXPECT_EQ(generate(), 0x6982);
  ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);
  EXPECT_EQ(generate(), 0x9000);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf("00000000")), 0x63C5);
  EXPECT_EQ(generate(), 0x6982);  // a failed verification clears the state

  ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);
  // Connecting again sets up a new channel without a PIN, so the rights won on the old one must be
  // gone.
  ASSERT_TRUE(key_->connect());
  EXPECT_EQ(generate(), 0x6982);  // so does a new channel

  // Writing a key slot's certificate file needs the PIN; "P2" does not.
  ByteArray info;
  ASSERT_EQ(c_readSoidInfo(h(), 0x83, info), 0x9000);
  ASSERT_EQ(info.length(), 5u);
  EXPECT_EQ(ToHex(info), "d101830283");
  // The info d1 0183 0283 ends in the id of the certificate file, 0283, which is selected here.
  ASSERT_EQ(c_selectFile(h(), info.sub(3, 2)), 0x9000);
  // The cast makes the first argument a byte value, so this builds four zero bytes.
  EXPECT_EQ(c_updateBinFile(h(), 0, 4, ByteArray(static_cast<unsigned char>(0), 4)), 0x6982);
  ASSERT_EQ(c_selectFile(h(), kConfigFile), 0x9000);
  EXPECT_EQ(c_updateBinFile(h(), 255, 1, ByteArray(static_cast<unsigned char>(2), 1)), 0x9000);
}

TEST_F(CardLayerTest, PinChangeReloadAndDefaultFlag) {
  bool isDefault = false;
  ASSERT_EQ(c_isDefaultPin(h(), isDefault), 0x9000);
  EXPECT_TRUE(isDefault);

  // A wrong old PIN counts as a failed try, just as in a verification.
  EXPECT_EQ(c_changePin(h(), 1, pinOf("99999999"), pinOf("24681357")), 0x63C5);
  EXPECT_EQ(c_changePin(h(), 1, pinOf(kDefaultPin), pinOf("12345")), 0x6A80);  // too short for a PIN
  ASSERT_EQ(c_changePin(h(), 1, pinOf(kDefaultPin), pinOf("24681357")), 0x9000);
  // Five left, not four: the successful change has refilled the counter that the wrong old PIN had
  // lowered.
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x63C5);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf("24681357")), 0x9000);
  ASSERT_EQ(c_isDefaultPin(h(), isDefault), 0x9000);
  EXPECT_FALSE(isDefault);
  DeviceInfo info;
  ASSERT_EQ(c_getDeviceInfo(h(), info), 0x9000);
  EXPECT_EQ(info.defaultPin, 0);

  // Reloading the user PIN needs the administrator PIN.
  EXPECT_EQ(c_reloadPin(h(), 1, pinOf("13572468")), 0x6982);
  ASSERT_EQ(c_verifyPin(h(), 2, pinOf(kSoPin)), 0x9000);
  ASSERT_EQ(c_reloadPin(h(), 1, pinOf("13572468")), 0x9000);
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf("13572468")), 0x9000);
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x63C6);
}

// Each PIN block carries the challenge of the GET CHALLENGE just before it:
// a block sent again later is refused and costs no try.
TEST_F(CardLayerTest, PinBlockServesOneChallenge) {
  key_->mark();
  ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);
  const std::vector<std::string> commands = key_->commands();
  // One verification is two commands: the challenge, then the block made from it. That makes the
  // second command the one to replay below.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "0084000010");
  ASSERT_TRUE(startsWith(commands[1], "8020000180"));
  // Five header bytes and 0x80 = 128 bytes of block, two hex digits each.
  EXPECT_EQ(commands[1].size(), 2u * (5 + 128));

  ByteArray answer;
  EXPECT_EQ(c_sendCommandDirect(h(), bytes(commands[1]), answer), 0x6A80);
  // The count is still six because the stale block is refused before its PIN is judged.
  EXPECT_EQ(c_getPinRetryTimes(h(), 1), 0x63C6);

  // A block under a challenge is good only for the command right after it.
  struct Case {
    const char* name;
    bool commandBetween;
    int sw;
  };
  for (const Case& c : {Case{"right after", false, 0x9000}, Case{"one command later", true, 0x6A80}}) {
    ByteArray challenge, block;
    // Takes the steps of c_verifyPin one by one, so that another command can be slipped in between
    // challenge and block.
    ASSERT_EQ(c_sendCommandDirect(h(), cardcmd::cmdGetRandom(16), challenge), 0x9000);
    if (c.commandBetween) {
      ASSERT_EQ(c_sendCommandDirect(h(), cardcmd::cmdGetDevInfo(), answer), 0x9000);
    }
    // Success is 0 here and not 0x9000, since this builds the block and does not return a status
    // word.
    ASSERT_EQ(paddingAndEncrypt(h(), ByteArray(kDefaultPin), ByteArray(), challenge, block, kPinBlockVerify, false,
                                ByteArray()),
              0);
    EXPECT_EQ(c_sendCommandDirect(h(), cardcmd::cmdVerifyPwd(1, block.length(), block), answer), c.sw) << c.name;
  }
}

// A key without a PIN-protect key gets no PIN block at all.
TEST(PlainKeyTest, NoPinBlockWithoutProtectKey) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ConnectedKey key(emulator, "sg0", "nochannel");
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(key.handle().channelOn());
  key.mark();
  // The layer gives up with -1 before a PIN command goes out, so the PIN does not travel
  // unprotected.
  EXPECT_EQ(c_verifyPin(key.handle(), 1, pinOf(kDefaultPin)), -1);
  EXPECT_EQ(c_changePin(key.handle(), 1, pinOf(kDefaultPin), pinOf("24681357")), -1);
  // Other commands may appear in the log; just the two that would carry a PIN block are ruled out.
  for (const std::string& command : key.commands())
    EXPECT_TRUE(!startsWith(command, "8020") && !startsWith(command, "8024")) << command;
  EXPECT_EQ(c_getPinRetryTimes(key.handle(), 1), 0x63C6);
}

TEST_F(CardLayerTest, InitialisationWaitsForTheButton) {
  // Moves the key away from its default PIN, so that the default flag at the end has to come from
  // the initialisation.
  ASSERT_EQ(c_changePin(h(), 1, pinOf(kDefaultPin), pinOf("24681357")), 0x9000);

  struct Case {
    const char* name;
    KeyButton button;
    int final;
  };
  for (const Case& c : {Case{"refuse", KeyButton::Refuse, 0x6A87}, Case{"press", KeyButton::Press, 0x9000}}) {
    // Takes back the button of the case before; otherwise it could answer for this one and the
    // first poll would not report waiting.
    ASSERT_TRUE(key_->button(KeyButton::None));
    EXPECT_EQ(c_initDevice(h(), pinOf("75318642")), 0x6F00) << c.name;
    ByteArray answer;
    EXPECT_EQ(c_getUserOperator(h(), answer), 0x6F00) << c.name;
    ASSERT_TRUE(key_->button(c.button));
    // A refusal ends the request but not the key: the second case starts the initialisation anew
    // and completes it.
    EXPECT_EQ(c_getUserOperator(h(), answer), c.final) << c.name;
  }
  EXPECT_EQ(c_verifyPin(h(), 1, pinOf("75318642")), 0x9000);
  bool isDefault = false;
  ASSERT_EQ(c_isDefaultPin(h(), isDefault), 0x9000);
  // The PIN given to the initialisation counts as the default one from now on, although it differs
  // from kDefaultPin.
  EXPECT_TRUE(isDefault);
}

// ---- symmetric keys on the key, against OpenSSL --------------------------------------------

ByteArray opensslCipher(const EVP_CIPHER* cipher, const ByteArray& key, const ByteArray& iv, const ByteArray& data,
                        bool encrypt) {
  // Runs the data through in one pass, which gives the reference for what the key does in chunks.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(data.length() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.isEmpty() ? nullptr : iv.data(), encrypt ? 1 : 0);
  // No padding, because the key adds none: the output is as long as the input, and data has to be
  // whole cipher blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.length()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  return ByteArray(out.data(), static_cast<unsigned>(n + m));
}

TEST_F(CardLayerTest, SymmetricChunksAgainstOpenSsl) {
  const ByteArray key = pattern(16, 4);
  struct Case {
    const char* name;
    unsigned char soid, algo;
    const EVP_CIPHER* cbc;
    const EVP_CIPHER* ecb;
    unsigned ivLength;
  };
  const Case cases[] = {
      {"AES-128 standing in", 0xA1, 0x21, EVP_aes_128_cbc(), EVP_aes_128_ecb(), 16},
      {"SM4", 0xA9, 0x23, EVP_sm4_cbc(), EVP_sm4_ecb(), 16},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c_reloadSO(h(), c.soid, c.algo, key), 0x9000) << c.name;
    const ByteArray iv = pattern(c.ivLength, 6);
    const ByteArray data = pattern(496, 7);

    key_->mark();
    ByteArray cipherText;
    ASSERT_EQ(c_symm_encrypt(h(), c.soid, true, data, iv, cipherText), 0x9000) << c.name;
    const std::vector<std::string> commands = key_->commands();
    std::vector<std::string> kinds;
    for (const std::string& command : commands) kinds.push_back(command.substr(0, 8) + ":" +
                                                                std::to_string(lcOf(command)));
    // The environment command carries the IV and one byte more, 17 for a 16-byte IV.
    const std::string env = "802281b8:" + std::to_string(c.ivLength + 1);
    // In CBC each chunk has its own environment command, since its IV is the last cipher block of
    // the chunk before. Leaving those out would start chunks from a wrong IV and break the match
    // with OpenSSL's single pass.
    EXPECT_EQ(kinds, (std::vector<std::string>{env, "802a8680:240", env, "802a8680:240", env, "802a8680:16"}))
        << c.name;
    EXPECT_EQ(ToHex(cipherText), ToHex(opensslCipher(c.cbc, key, iv, data, true))) << c.name;

    ByteArray plain;
    ASSERT_EQ(c_symm_decrypt(h(), c.soid, true, cipherText, iv, plain), 0x9000) << c.name;
    EXPECT_EQ(ToHex(plain), ToHex(data)) << c.name;

    ByteArray ecb;
    // ECB blocks do not depend on each other, so an empty IV is passed and chunk borders cannot
    // show in the result.
    ASSERT_EQ(c_symm_encrypt(h(), c.soid, false, data, ByteArray(), ecb), 0x9000) << c.name;
    EXPECT_EQ(ToHex(ecb), ToHex(opensslCipher(c.ecb, key, ByteArray(), data, true))) << c.name;

    // Nothing to process still sends the data command, and gets nothing back.
    ByteArray none;
    EXPECT_EQ(c_symm_encrypt(h(), c.soid, false, ByteArray(), ByteArray(), none), 0x9000) << c.name;
    EXPECT_TRUE(none.isEmpty());
  }
  // A key loaded for another algorithm than the slot's is refused.
  EXPECT_EQ(c_reloadSO(h(), 0xA9, 0x21, key), 0x6A80);
}

}  // namespace
