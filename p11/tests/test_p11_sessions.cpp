// Sessions of the loaded module: handles, the 16 per slot, bad handles.
#include "P11Module.h"

namespace {

// A session handle is this base plus 256 times the slot plus an index from 1 to 16. The third
// session of slot 1 is 0x10000103.
constexpr CK_SESSION_HANDLE kBase = 0x10000000;

TEST_F(P11Module, SixteenSessionsPerSlotAndFreedIndexesReused) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  std::vector<CK_SESSION_HANDLE> handles;
  // Indexes are given out in rising order from 1, so the first handle of slot 1 is 0x10000101.
  for (int i = 1; i <= 16; ++i) {
    handles.push_back(open(slot));
    EXPECT_EQ(handles.back(), kBase + slot * 256 + static_cast<CK_SESSION_HANDLE>(i));
  }
  CK_SESSION_HANDLE extra = 0;
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &extra), CKR_SESSION_COUNT);
  CK_TOKEN_INFO token{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(token.ulSessionCount, 16u);

  // handles[4] has index 5. With the other 15 still open it is the only free index, so the next
  // open must get it.
  ASSERT_EQ(p11->C_CloseSession(handles[4]), CKR_OK);
  EXPECT_EQ(open(slot, CKF_SERIAL_SESSION), kBase + slot * 256 + 5);
  // The old handle value now names the new session: the read-only state proves it, since the
  // sessions opened in the loop are read-write.
  const CK_SESSION_INFO info = sessionInfo(handles[4]);
  EXPECT_EQ(info.slotID, slot);
  EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(sessionInfo(handles[0]).state, CKS_RW_PUBLIC_SESSION);

  ASSERT_EQ(p11->C_CloseAllSessions(slot), CKR_OK);
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(token.ulSessionCount, 0u);
  EXPECT_EQ(p11->C_CloseSession(handles[0]), CKR_SESSION_HANDLE_INVALID);
  // A slot without a key is answered with the session handle error, not with CKR_SLOT_ID_INVALID
  // as in C_OpenSession.
  EXPECT_EQ(p11->C_CloseAllSessions(slot + 1), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(P11Module, BadSessionHandlesAnswerHandleInvalid) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE closed = open(slot);
  ASSERT_EQ(p11->C_CloseSession(closed), CKR_OK);
  open(slot);  // another session keeps the slot's count above 0
  // In turn: index 0, just below the range; index 17, just above it; index 2, valid but not open,
  // as the session opened last took index 1 again; a value below the base; and index 1 of a slot
  // number 256 higher, since 0x10000 is 256 times 256.
  const CK_SESSION_HANDLE bad[] = {kBase + slot * 256 + 0, kBase + slot * 256 + 17, kBase + slot * 256 + 2, 0x0FFFFFFF,
                                   closed + 0x10000};
  for (CK_SESSION_HANDLE handle : bad) {
    SCOPED_TRACE(testing::Message() << std::hex << handle);
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(handle, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_CloseSession(handle), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_Logout(handle), CKR_SESSION_HANDLE_INVALID);
  }
  // The closed handle's own index is free again, but its session is not open.
  EXPECT_EQ(p11->C_CloseSession(closed + 1), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(P11Module, OpenSessionArguments) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  CK_SESSION_HANDLE session = 0;
  // Without CKF_SERIAL_SESSION the open is refused, even though the slot and the pointer are good.
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_RW_SESSION, nullptr, nullptr, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_EQ(p11->C_OpenSession(slot + 1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  // A real session, so that the null pointer is the only thing wrong in the next call.
  session = open(slot);
  EXPECT_EQ(p11->C_GetSessionInfo(session, nullptr), CKR_ARGUMENTS_BAD);
}

}  // namespace
