// The key's configuration file "P2" against the emulated key: the secure-object
// table, the container table, the token name and the quick-login flag. The
// emulator's own copy of the file is the independent view of what was written.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardLayerFixture.h"
#include "ContainerManager.h"
#include "DeviceConfigFile.h"
#include "SoidStateManager.h"

namespace {

using namespace cardtest;
using Bytes = testsupport::Bytes;

// Drives DeviceConfigFile, SoidStateManager and ContainerManager against an emulated key and
// checks three things after a call: the result code, the commands sent and the 1312 bytes the
// emulator then holds. Data flows from the key through DeviceConfigFile as two raw tables, which
// the managers take in init; their updates go back to the key through the device handle. The
// fixture plugs in a blank key before each test, and mark() starts a new stretch of the command
// log. Offsets used here are 0 for secure objects, 127 token name, 255 quick login, 256 container
// headers and 320 container names.
const ByteArray kConfigFile("P2");
// The same file name as the hex bytes of its ASCII letters, because the emulator is asked for
// files by hex id while the card layer takes the name itself.
const char kConfigFileHex[] = "5032";

// Gives a braced id list a type and encloses it in parentheses. Without them the commas inside the
// braces would split the arguments of EXPECT_EQ.
std::vector<unsigned char> idsOf(std::initializer_list<unsigned char> ids) { return ids; }

// Entries (id, kind, state) as the file stores them.
struct Entry {
  unsigned char id, kind, state;
};

// Packs entries without padding, three bytes each, so entry n starts at 3 * n and its state byte
// is at 3 * n + 2.
Bytes tableOf(const std::vector<Entry>& entries) {
  Bytes out;
  for (const Entry& e : entries) out.insert(out.end(), {e.id, e.kind, e.state});
  return out;
}

// The table a blank key behaves as holding, with one slot's state changed.
std::vector<Entry> defaultEntries() {
  // Gives 2 + 8 + 9 = 19 entries in ascending id, 57 bytes once packed. Tests index into this
  // order: entry 2 is id 0x81 and entry 9 is id 0x88.
  std::vector<Entry> entries{{1, 1, 1}, {2, 1, 1}};
  for (int id = 0x81; id <= 0x88; ++id) entries.push_back({static_cast<unsigned char>(id), 3, 1});
  for (int id = 0xA1; id <= 0xA9; ++id) entries.push_back({static_cast<unsigned char>(id), 2, 1});
  return entries;
}

// Passes the length explicitly, so the terminating zero is left out and zero bytes inside the
// string are kept.
ByteArray text(const std::string& s) { return ByteArray(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// Counts commands whose hex text starts with 00d6, the UPDATE BINARY header. Selects and reads in
// the same log are not counted, so the result is the number of attempted writes, failed ones
// included.
unsigned writeCount(const std::vector<std::string>& commands) {
  unsigned n = 0;
  for (const std::string& c : commands) n += startsWith(c, "00d6");
  return n;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { plug("blank"); }

  // Can be called again within a test to get a fresh key. The old connection is dropped before the
  // new one is made, and the counter gives each plugged key its own name (sg0, sg1 and so on).
  // file_ has to be initialised again because the handle belongs to the new connection. A failed
  // ASSERT here leaves only this function, not the test that called it.
  void plug(const char* profile) {
    ASSERT_TRUE(emulator_.started());
    key_.reset();
    name_ = "sg" + std::to_string(plugged_++);
    key_.reset(new ConnectedKey(emulator_, name_, profile));
    ASSERT_TRUE(key_->ok());
    file_.init(key_->handle());
  }
  const DeviceHandle& h() const { return key_->handle(); }

  // The file as the emulator holds it.
  Bytes p2() { return testsupport::FromHex(key_->file(kConfigFileHex)); }
  // A range reaching past the end gives an empty result, so the comparison in the caller fails
  // instead of the iterators running out of bounds.
  Bytes p2(unsigned offset, unsigned length) {
    const Bytes all = p2();
    if (all.size() < offset + length) return {};
    return Bytes(all.begin() + offset, all.begin() + offset + length);
  }
  // Test set-up straight through the card layer.
  void store(unsigned offset, const Bytes& data) {
    // The update acts on the selected file, so the select comes first. Both commands also land in
    // the key's log, which is why tests call mark() after their set-up and not before it.
    ASSERT_EQ(c_selectFile(h(), kConfigFile), 0x9000);
    ASSERT_EQ(c_updateBinFile(h(), static_cast<int>(offset), static_cast<int>(data.size()),
                              ByteArray(data.data(), static_cast<unsigned>(data.size()))),
              0x9000);
  }

  // The managers as a device open fills them.
  void openTables(SoidStateManager& soids, ContainerManager& containers) {
    // Uses its own DeviceConfigFile and not file_, whose tables may already be cached from an
    // earlier read. The managers therefore start from what the key holds now.
    DeviceConfigFile file;
    file.init(h());
    ByteArray soTable, containerTable;
    ASSERT_TRUE(file.getSoidState(soTable));
    ASSERT_TRUE(file.getContainerInfo(containerTable));
    ASSERT_TRUE(soids.init(soTable));
    ASSERT_TRUE(containers.init(containerTable));
  }

  // Declared before key_, so it is destroyed after the connection that was built on it.
  KeyEmulator emulator_;
  std::unique_ptr<ConnectedKey> key_;
  std::string name_;
  int plugged_ = 0;
  DeviceConfigFile file_;
};

// ---- secure-object table ---------------------------------------------------------

TEST_F(ConfigFileTest, BlankKeyActsAsDefaultTableUntilFirstChangeWritesIt) {
  ByteArray stored;
  ASSERT_TRUE(file_.getSoidState(stored));
  // 252 hex digits are 126 bytes, room for 42 entries of three bytes. The raw table comes back as
  // zeros; the defaults are supplied by SoidStateManager, not by the file reader.
  EXPECT_EQ(ToHex(Bytes(stored.data(), stored.data() + stored.length())), std::string(252, '0'));

  SoidStateManager soids;
  ASSERT_TRUE(soids.init(stored));
  for (const Entry& e : defaultEntries()) {
    int state = -1;
    EXPECT_EQ(soids.getSoidState(e.id, state), 0) << int(e.id);
    EXPECT_EQ(state, 1) << int(e.id);
  }
  // Ids right next to the three default ranges: 0x03 follows the PINs, 0x80 and 0x89 enclose the
  // key pairs, 0xA0 and 0xAA enclose the symmetric keys.
  for (unsigned char unknown : {0x00, 0x03, 0x80, 0x89, 0xA0, 0xAA}) {
    int state = -1;
    EXPECT_EQ(soids.getSoidState(unknown, state), 0x8003) << int(unknown);
  }
  EXPECT_EQ(p2(), Bytes(1312, 0)) << "reading writes nothing";

  // One changed state makes the manager write all 19 entries. Had only the entry for 0x81 been
  // written, the zeros in front of it would end the table for the next reader.
  ASSERT_EQ(soids.updateSoidState(h(), 0x81, 2), 0);
  std::vector<Entry> expected = defaultEntries();
  expected[2].state = 2;
  EXPECT_EQ(ToHex(p2(0, 57)), ToHex(tableOf(expected)));
  EXPECT_EQ(p2(57, 1312 - 57), Bytes(1312 - 57, 0));

  // An id the table does not hold is refused without a write.
  key_->mark();
  EXPECT_EQ(soids.updateSoidState(h(), 0x89, 2), 0x8003);
  EXPECT_TRUE(key_->commands().empty());
}

TEST_F(ConfigFileTest, IdleKeyPairSlots) {
  // A manager that was never initialised answers 0x8200, which differs from the 0x8201 given
  // further down when a loaded table has no idle slot left.
  SoidStateManager empty;
  unsigned char id = 0;
  EXPECT_EQ(empty.getIdleSoid(3, id), 0x8200);

  SoidStateManager soids;
  // An empty array is accepted and gives the default table, as the all-zero table does.
  ASSERT_TRUE(soids.init(ByteArray()));
  struct Case {
    int kind, result;
  };
  // Only kind 3 can be asked for an idle slot. Kinds 1, 2 and 4 answer 0x8004, while 0 and 5 lie
  // outside the range of kinds and answer 0x8001.
  for (const Case& c : {Case{0, 0x8001}, Case{1, 0x8004}, Case{2, 0x8004}, Case{4, 0x8004}, Case{5, 0x8001}}) {
    EXPECT_EQ(soids.getIdleSoid(c.kind, id), c.result) << c.kind;
  }
  ASSERT_EQ(soids.getIdleSoid(3, id), 0);
  EXPECT_EQ(id, 0x81);
  ASSERT_EQ(soids.updateSoidState(h(), 0x81, 2), 0);
  // Looking up an idle slot does not reserve it. The answer moves from 0x81 to 0x82 only because
  // the state of 0x81 was changed from 1 to 2 in between.
  ASSERT_EQ(soids.getIdleSoid(3, id), 0);
  EXPECT_EQ(id, 0x82);

  for (int slot = 0x82; slot <= 0x88; ++slot) ASSERT_EQ(soids.updateSoidState(h(), slot, 3), 0);
  EXPECT_EQ(soids.getIdleSoid(3, id), 0x8201);
  // Id 0x88 is entry 2 + 7 = 9, so its three bytes start at 27.
  EXPECT_EQ(p2(27, 3), (Bytes{0x88, 3, 3}));
}

TEST_F(ConfigFileTest, FailedStateWriteKeepsOldState) {
  SoidStateManager soids;
  ASSERT_TRUE(soids.init(ByteArray()));
  struct Case {
    const char* name;
    const char* match;
    int result;
  };
  // An update selects the file and then writes it, and each step has its own failure code. The
  // injected status hits one command only: in the second round the select has to succeed for the
  // write to be reached.
  for (const Case& c : {Case{"select", "00a4", 0x801E}, Case{"write", "00d6", 0x801C}}) {
    ASSERT_TRUE(key_->injectStatus(c.match, 0, "6581")) << c.name;
    EXPECT_EQ(soids.updateSoidState(h(), 0x83, 3), c.result) << c.name;
    // The state in memory changes only after a successful write. If it changed earlier, the
    // manager and the key would disagree about slot 0x83.
    int state = -1;
    EXPECT_EQ(soids.getSoidState(0x83, state), 0);
    EXPECT_EQ(state, 1) << c.name;
    unsigned char id = 0;
    EXPECT_EQ(soids.getIdleSoid(3, id), 0);
    EXPECT_EQ(id, 0x81);
  }
  EXPECT_EQ(p2(), Bytes(1312, 0));
}

TEST_F(ConfigFileTest, EnumerationByKind) {
  // A kind-3 entry below the key-pair ids is never listed; the first entry
  // with a zero byte ends the table.
  store(0, tableOf({{1, 1, 1},
                    {2, 1, 3},
                    {0x10, 3, 2},
                    {0x82, 3, 3},
                    {0x84, 3, 1},
                    {0x85, 3, 2},
                    {0xA1, 2, 1},
                    {0xA2, 2, 2},
                    {0xA4, 2, 0},
                    {0xA3, 2, 1}}));
  const Bytes before = p2();

  SoidStateManager soids;
  ContainerManager containers;
  openTables(soids, containers);

  // Starts with a value that is in no table, so a list that is appended to and not replaced shows
  // up in the comparisons below.
  std::vector<unsigned char> ids{0x99};
  SoidStateManager empty;
  EXPECT_FALSE(empty.enumSoidByType(h(), 3, ids));

  struct Case {
    const char* name;
    int kind;
    std::vector<unsigned char> listed;
  };
  // The state filter applies to kind 3 only: 0x84 is left out because it is in state 1, while PIN
  // 1 and key 0xA1 are listed in that same state. A kind without entries still succeeds and gives
  // an empty list.
  const Case cases[] = {
      {"key pairs not idle", 3, idsOf({0x82, 0x85})},
      {"PINs in any state", 1, idsOf({1, 2})},
      {"symmetric keys in any state, up to the end mark", 2, idsOf({0xA1, 0xA2})},
      {"another kind", 4, {}},
  };
  for (const Case& c : cases) {
    ids = {0x99};
    EXPECT_TRUE(soids.enumSoidByType(h(), c.kind, ids)) << c.name;
    EXPECT_EQ(ids, c.listed) << c.name;
  }
  int state = -1;
  // 0xA4 has state 0 and so ends the table. Neither it nor 0xA3 behind it can be found by id,
  // although both are still stored in the file.
  EXPECT_EQ(soids.getSoidState(0xA3, state), 0x8003);
  EXPECT_EQ(soids.getSoidState(0xA4, state), 0x8003);

  ASSERT_EQ(soids.updateSoidState(h(), 0x84, 2), 0);
  EXPECT_TRUE(soids.enumSoidByType(h(), 3, ids));
  EXPECT_EQ(ids, idsOf({0x82, 0x84, 0x85}));
  // The whole table written back in ascending id; the entries behind it stay.
  Bytes expected = before;
  // Id 0x84 is entry 4, so its state is byte 14. It is the one byte of the file that may differ.
  expected[3 * 4 + 2] = 2;
  EXPECT_EQ(ToHex(p2()), ToHex(expected));
}

// A state with a zero byte (or one that is no state) would end the stored
// table early and hide the later entries from the next reader.
TEST_F(ConfigFileTest, StatesOutsideTheTableAreRefused) {
  SoidStateManager soids;
  ASSERT_TRUE(soids.init(ByteArray()));
  // 256 would become 0 and -1 would become 0xFF when stored in one byte, so the range has to be
  // checked on the int before it is narrowed.
  for (int state : {0, 4, -1, 256}) {
    key_->mark();
    EXPECT_EQ(soids.updateSoidState(h(), 0x81, state), 0x8003) << state;
    EXPECT_TRUE(key_->commands().empty()) << state;
    int now = -1;
    EXPECT_EQ(soids.getSoidState(0x81, now), 0);
    EXPECT_EQ(now, 1) << state;
  }
}

// ---- containers ------------------------------------------------------------------

TEST_F(ConfigFileTest, ContainerTableReadFromHeadersAndNames) {
  // Container 2 in use, container 7 with a name but unused.
  store(256 + 4 * 2, {1, 0x81, 0x82, 1});
  store(320 + 65 * 2, {'P', 'a', 'y', 0});
  store(320 + 65 * 7, {'O', 'l', 'd', 0});
  ByteArray table;
  ASSERT_TRUE(file_.getContainerInfo(table));
  ASSERT_EQ(table.length(), 552u);
  // In memory each container takes 69 bytes, the 4-byte header followed by its 65-byte name field,
  // and 8 * 69 = 552. Entry 2 thus starts at 138, joined from two distant places in the file.
  Bytes expected(552, 0);
  Bytes entry2{1, 0x81, 0x82, 1, 'P', 'a', 'y'};
  std::copy(entry2.begin(), entry2.end(), expected.begin() + 69 * 2);
  Bytes entry7{0, 0, 0, 0, 'O', 'l', 'd'};
  std::copy(entry7.begin(), entry7.end(), expected.begin() + 69 * 7);
  EXPECT_EQ(ToHex(Bytes(table.data(), table.data() + table.length())), ToHex(expected));

  ContainerManager containers;
  ASSERT_TRUE(containers.init(table));
  std::vector<ContainerConfigData> list;
  ASSERT_EQ(containers.enumContainer(list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list[0].name), "Pay");
  EXPECT_EQ(list[0].firstKeyId, 0x81);
  EXPECT_EQ(list[0].secondKeyId, 0x82);
  EXPECT_EQ(list[0].type, 1);

  struct Case {
    const char* name;
    ByteArray wanted;
    int result;
  };
  // Names are compared whole, so "Pay" does not answer for "Payroll". A name that is well formed
  // but not in use gives 0x8009, and one that is empty or starts with a zero byte gives 0x8003.
  const Case cases[] = {{"in use", text("Pay"), 0},
                        {"unknown", text("Payroll"), 0x8009},
                        {"name left in an unused entry", text("Old"), 0x8009},
                        {"empty", ByteArray(), 0x8003},
                        {"first byte zero", ByteArray(static_cast<unsigned char>(0), 3), 0x8003}};
  for (const Case& c : cases) {
    ContainerConfigData data;
    EXPECT_EQ(containers.connectContainer(h(), c.wanted, data), c.result) << c.name;
  }
}

TEST_F(ConfigFileTest, ContainerTableOfWrongSizeIsRefused) {
  ContainerManager containers;
  // One byte less and one byte more than the 552 that init requires. The cast selects the
  // constructor that fills with a value, since a plain 0 could also be taken as a null pointer.
  EXPECT_FALSE(containers.init(ByteArray(static_cast<unsigned char>(0), 551)));
  EXPECT_FALSE(containers.init(ByteArray(static_cast<unsigned char>(0), 553)));
  std::vector<ContainerConfigData> list;
  ContainerConfigData data;
  // With no table accepted, every operation answers 0x8003, even those whose arguments would
  // otherwise be valid.
  EXPECT_EQ(containers.enumContainer(list), 0x8003);
  EXPECT_EQ(containers.connectContainer(h(), text("a"), data), 0x8003);
  EXPECT_EQ(containers.createContainer(h(), text("a"), data), 0x8003);
  EXPECT_EQ(containers.updateContainer(h(), data), 0x8003);
  EXPECT_EQ(containers.deleteContainer(h(), text("a")), 0x8003);
  EXPECT_EQ(containers.modifyContainer(h(), 0, text("a"), 1, 2, 3, true), 0x8003);
}

TEST_F(ConfigFileTest, CreateUpdateDeleteContainers) {
  SoidStateManager soids;
  ContainerManager containers;
  openTables(soids, containers);

  // A new container lives in memory until its first update.
  key_->mark();
  ContainerConfigData data;
  ASSERT_EQ(containers.createContainer(h(), text("Salary"), data), 0);
  EXPECT_EQ(str(data.name), "Salary");
  EXPECT_EQ(data.firstKeyId, 0);
  EXPECT_TRUE(key_->commands().empty());

  data.firstKeyId = 0x81;
  data.secondKeyId = 0x82;
  data.type = 2;
  key_->mark();
  ASSERT_EQ(containers.updateContainer(h(), data), 0);
  // One write for the name and one for the header, as the two lie in separate areas of the file.
  EXPECT_EQ(writeCount(key_->commands()), 2u);
  EXPECT_EQ(p2(256, 4), (Bytes{1, 0x81, 0x82, 2}));
  EXPECT_EQ(str(ByteArray(p2(320, 7).data(), 7)), std::string("Salary\0", 7));

  // The same name again answers the stored container.
  ContainerConfigData again;
  ASSERT_EQ(containers.createContainer(h(), text("Salary"), again), 0);
  EXPECT_EQ(again.firstKeyId, 0x81);
  EXPECT_EQ(again.secondKeyId, 0x82);
  EXPECT_EQ(again.type, 2);

  // Names up to 64 bytes fit; a longer one is refused without a write.
  const std::string longest(64, 'n');
  // 64 characters and the terminating zero fill the 65-byte field exactly. This is container 1, so
  // its name starts at 385, its last character is at 448 and the zero is at 449.
  ASSERT_EQ(containers.createContainer(h(), text(longest), data), 0);
  data.firstKeyId = 0x83;
  key_->mark();
  ASSERT_EQ(containers.updateContainer(h(), data), 0);
  EXPECT_EQ(p2(320 + 65 + 64, 1), Bytes{0});
  EXPECT_EQ(p2(320 + 65 + 63, 1), Bytes{'n'});
  key_->mark();
  EXPECT_EQ(containers.createContainer(h(), text(longest + "x"), data), 0x8003);
  EXPECT_EQ(containers.modifyContainer(h(), 2, text(longest + "x"), 1, 2, 3, true), 0x8003);
  EXPECT_TRUE(key_->commands().empty());

  // Two containers exist already, so six more fill the eight entries. They are never updated and
  // so exist in memory only, yet they take up entries and are enumerated.
  for (int i = 2; i < 8; ++i) ASSERT_EQ(containers.createContainer(h(), text("c" + std::to_string(i)), data), 0);
  EXPECT_EQ(containers.createContainer(h(), text("ninth"), data), 0x801B);
  std::vector<ContainerConfigData> list;
  ASSERT_EQ(containers.enumContainer(list), 0);
  EXPECT_EQ(list.size(), 8u);

  EXPECT_EQ(containers.deleteContainer(h(), text("unknown")), -1);
  // Valid indexes are 0 to 7, so 8 and -1 are the nearest ones outside on either side.
  EXPECT_EQ(containers.modifyContainer(h(), 8, text("x"), 0, 0, 0, false), -1);
  EXPECT_EQ(containers.modifyContainer(h(), -1, text("x"), 0, 0, 0, false), -1);
  // Deletion clears the header and the full 65-byte name field, not just the used mark.
  ASSERT_EQ(containers.deleteContainer(h(), text("Salary")), 0);
  EXPECT_EQ(p2(256, 4), Bytes(4, 0));
  EXPECT_EQ(p2(320, 65), Bytes(65, 0));
  ContainerConfigData gone;
  EXPECT_EQ(containers.connectContainer(h(), text("Salary"), gone), 0x8009);
  EXPECT_EQ(containers.createContainer(h(), text("Salary"), gone), 0) << "the freed entry is reused";

  // A fresh read of the key sees the updated container.
  SoidStateManager soids2;
  ContainerManager reread;
  openTables(soids2, reread);
  ContainerConfigData found;
  ASSERT_EQ(reread.connectContainer(h(), text(longest), found), 0);
  EXPECT_EQ(found.firstKeyId, 0x83);
}

// An interrupted change leaves the old entry or an unused one on the key.
TEST_F(ConfigFileTest, InterruptedContainerWriteLeavesOldOrUnusedEntry) {
  struct Case {
    const char* name;
    bool existing;  // "Old" already stored as container 0 (0x81, 0x82, type 1)
    bool remove;
  };
  const Case cases[] = {{"new container", false, false}, {"changed container", true, false}, {"deletion", true, true}};
  for (const Case& c : cases) {
    // Each case needs a key of its own, because an interrupted write leaves the file changed for
    // whatever comes next.
    plug("blank");
    if (c.existing) {
      store(256, {1, 0x81, 0x82, 1});
      store(320, {'O', 'l', 'd', 0});
    }
    const Bytes before = p2();
    SoidStateManager soids;
    ContainerManager containers;
    openTables(soids, containers);
    ContainerConfigData data;
    if (!c.existing) {
      ASSERT_EQ(containers.createContainer(h(), text("Old"), data), 0);
    }
    ASSERT_EQ(containers.connectContainer(h(), text("Old"), data), 0);
    const ContainerConfigData old = data;

    // The first write goes through and the second one fails, which is the point where the name and
    // the header can disagree.
    ASSERT_TRUE(key_->injectStatus("00d6", 1, "6581")) << c.name;
    key_->mark();
    data.firstKeyId = 0x83;
    data.secondKeyId = 0x84;
    data.type = 2;
    // The outcomes below depend on the write order. An update has to write the name before the
    // header, so a new entry stays unused until its name is complete. A deletion has to clear the
    // header before the name, so a used entry never loses its name.
    EXPECT_EQ(c.remove ? containers.deleteContainer(h(), text("Old")) : containers.updateContainer(h(), data), -1)
        << c.name;
    // Two attempts and no more: after the failure nothing is retried or rolled back on the key.
    EXPECT_EQ(writeCount(key_->commands()), 2u) << c.name;

    const Bytes header = p2(256, 4);
    if (header[0] == 1) {
      EXPECT_EQ(ToHex(p2()), ToHex(before)) << c.name << ": a used entry must be the old one";
    } else {
      EXPECT_EQ(header, Bytes(4, 0)) << c.name;
    }
    EXPECT_EQ(header[0] == 1, c.existing && !c.remove) << c.name;

    // Memory keeps the entry as it was before the call.
    ContainerConfigData now;
    // This holds for the deletion too. Its header is already cleared on the key, but the container
    // can still be connected in memory because the call failed.
    ASSERT_EQ(containers.connectContainer(h(), text("Old"), now), 0) << c.name;
    EXPECT_EQ(now.firstKeyId, old.firstKeyId) << c.name;
    EXPECT_EQ(now.type, old.type) << c.name;
  }

  // A deletion cut short leaves the name in an unused entry: that entry is
  // free, and a name of its own does not bring it back.
  SoidStateManager soids;
  ContainerManager containers;
  // Works on the key left by the last case, the deletion: header 0 is zero and "Old" is still in
  // name field 0.
  openTables(soids, containers);
  EXPECT_EQ(p2(320, 4), (Bytes{'O', 'l', 'd', 0}));
  ContainerConfigData old, other;
  ASSERT_EQ(containers.createContainer(h(), text("Old"), old), 0);
  ASSERT_EQ(containers.createContainer(h(), text("Other"), other), 0);
  std::vector<ContainerConfigData> list;
  ASSERT_EQ(containers.enumContainer(list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(str(list[0].name), "Old");
  EXPECT_EQ(str(list[1].name), "Other");
  old.firstKeyId = 0x81;
  EXPECT_EQ(containers.updateContainer(h(), old), 0);
  // The second key id and the type are zero, so nothing of the former container (0x82, type 1)
  // comes back with its name.
  EXPECT_EQ(p2(256, 4), (Bytes{1, 0x81, 0, 0}));
}

// ---- token name, quick login, reset ----------------------------------------------

TEST_F(ConfigFileTest, TokenName) {
  ByteArrayBuffer name(64);
  ASSERT_TRUE(file_.getTokenName(name));
  // The name field of a blank key is zero, and the getter still succeeds with a default name.
  EXPECT_EQ(str(name.toByteArray()), "MAROVIA USBKey");

  struct Case {
    std::string name;
    bool accepted;
  };
  // The field has 32 bytes including the terminating zero, so 31 characters is the longest name. A
  // name of 32 is refused before any command is sent.
  const Case cases[] = {{std::string(31, 'T'), true}, {"Short", true}, {std::string(32, 'X'), false}};
  for (const Case& c : cases) {
    key_->mark();
    ByteArray value = text(c.name);
    EXPECT_EQ(file_.setTokenName(value), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_TRUE(key_->commands().empty()) << c.name;
      continue;
    }
    Bytes expected(c.name.begin(), c.name.end());
    expected.push_back(0);
    EXPECT_EQ(p2(127, static_cast<unsigned>(expected.size())), expected);
    ASSERT_TRUE(file_.getTokenName(name));
    EXPECT_EQ(str(name.toByteArray()), c.name);
  }
  // Only the name and its zero are written. "Short" replaces the first 6 bytes, and 25 of the 31
  // letters before it stay behind, followed by their own zero: 6 + 25 + 1 = 32. Readers therefore
  // have to stop at the first zero.
  EXPECT_EQ(str(ByteArray(p2(127, 32).data(), 32)), std::string("Short\0", 6) + std::string(25, 'T') + '\0');

  ASSERT_TRUE(key_->injectStatus("00b0", 0, "6581"));
  EXPECT_FALSE(file_.getTokenName(name));
}

TEST_F(ConfigFileTest, QuickLoginFlag) {
  bool on = false;
  ASSERT_EQ(file_.getQuickLoginFlag(on), 0);
  EXPECT_TRUE(on) << "never written";

  struct Case {
    bool on;
    unsigned char stored;
  };
  // The flag is stored as 1 for on and 2 for off. Zero is kept apart as "never written", which
  // reads as on, so storing off as 0 would turn it on again.
  for (const Case& c : {Case{false, 2}, Case{true, 1}, Case{false, 2}}) {
    ASSERT_EQ(file_.setQuickLoginFlag(c.on), 0);
    EXPECT_EQ(p2(255, 1), Bytes{c.stored});
    ASSERT_EQ(file_.getQuickLoginFlag(on), 0);
    EXPECT_EQ(on, c.on);
  }

  struct Failure {
    const char* match;
    bool write;
    int result;
  };
  // Select, read and write each have their own code, in both directions. The last stored value is
  // off and the failing calls try to set on, so a write that got through would show as 1 at the
  // end.
  for (const Failure& f : {Failure{"00a4", false, 0x801E}, Failure{"00b0", false, 0x801D},
                           Failure{"00a4", true, 0x801E}, Failure{"00d6", true, 0x801C}}) {
    ASSERT_TRUE(key_->injectStatus(f.match, 0, "6581"));
    EXPECT_EQ(f.write ? file_.setQuickLoginFlag(true) : file_.getQuickLoginFlag(on), f.result) << f.match;
  }
  EXPECT_EQ(p2(255, 1), Bytes{2});
}

TEST_F(ConfigFileTest, ResetWritesTheResetImage) {
  // Fills the file with a non-zero byte first, so any part the reset leaves out stands out in the
  // comparison.
  store(0, Bytes(1312, 0xEE));
  ASSERT_TRUE(file_.resetDeviceConfigFile());
  // Ten entries, 30 bytes, then zeros to the end. Unlike the default table this image has no ids
  // 0xA1 to 0xA9, and since its first entry is not zero the manager uses it as it stands and does
  // not fall back to the defaults.
  std::vector<Entry> entries{{1, 1, 1}, {2, 1, 1}};
  for (int id = 0x81; id <= 0x88; ++id) entries.push_back({static_cast<unsigned char>(id), 3, 1});
  Bytes expected = tableOf(entries);
  expected.resize(1312, 0);
  EXPECT_EQ(ToHex(p2()), ToHex(expected));

  SoidStateManager soids;
  ContainerManager containers;
  openTables(soids, containers);
  int state = -1;
  EXPECT_EQ(soids.getSoidState(0x88, state), 0);
  EXPECT_EQ(soids.getSoidState(0xA1, state), 0x8003) << "no symmetric slots";
  std::vector<unsigned char> ids;
  EXPECT_TRUE(soids.enumSoidByType(h(), 2, ids));
  EXPECT_TRUE(ids.empty());
}

TEST_F(ConfigFileTest, TablesAreReadOnceUntilCleared) {
  ByteArray soTable, containerTable;
  key_->mark();
  ASSERT_TRUE(file_.getSoidState(soTable));
  ASSERT_TRUE(file_.getContainerInfo(containerTable));
  const unsigned firstReads = static_cast<unsigned>(key_->commands().size());
  EXPECT_GT(firstReads, 0u);
  // Changes the key behind the back of file_. The next reads send no command and still give 0 for
  // the first byte, which shows that both tables come from the cache.
  store(0, {0x81, 3, 2});
  key_->mark();
  ASSERT_TRUE(file_.getSoidState(soTable));
  ASSERT_TRUE(file_.getContainerInfo(containerTable));
  EXPECT_TRUE(key_->commands().empty());
  EXPECT_EQ(soTable.at(0), 0);

  // Whoever changes the tables by another route has to call this before reading them again, or
  // file_ keeps answering the old bytes.
  file_.clearIdxData();
  ASSERT_TRUE(file_.getSoidState(soTable));
  EXPECT_EQ(soTable.at(0), 0x81);

  DeviceConfigFile fresh;
  EXPECT_FALSE(fresh.getSoidState(soTable)) << "no connection yet";
  // A failed read has to come back as false and not as an empty or zero table, which a manager
  // would take for a blank key with default slots.
  ASSERT_TRUE(key_->injectStatus("00b0", 0, "6581"));
  fresh.init(h());
  EXPECT_FALSE(fresh.getSoidState(soTable));
}

}  // namespace
