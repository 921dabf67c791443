// Random numbers, the fixed answers and eight threads at once.
#include <atomic>
#include <set>
#include <thread>

#include "P11Module.h"

namespace {

// One call may ask for 1 to 1024 bytes. The test probes both edges, a null buffer and a bad
// handle, then draws once more through a closed session.
TEST_F(P11Module, RandomNumbersFromTheKey) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  // One byte more than the largest allowed request, so the refused call for 1025 bytes still names
  // a buffer of that size.
  unsigned char first[1025] = {};
  unsigned char second[32] = {};
  ASSERT_EQ(p11->C_GenerateRandom(session, first, 32), CKR_OK);
  ASSERT_EQ(p11->C_GenerateRandom(session, second, 32), CKR_OK);
  // Two draws of 32 bytes are equal by chance once in 2^256, so a match means the bytes were
  // repeated or never written.
  EXPECT_NE(std::string(first, first + 32), std::string(second, second + 32));
  EXPECT_EQ(p11->C_GenerateRandom(session, first, 0), CKR_FUNCTION_FAILED);
  EXPECT_EQ(p11->C_GenerateRandom(session, first, 1025), CKR_FUNCTION_FAILED);
  EXPECT_EQ(p11->C_GenerateRandom(session, first, 1024), CKR_OK);
  EXPECT_EQ(p11->C_GenerateRandom(session, nullptr, 32), CKR_ARGUMENTS_BAD);
  // This handle lies below 0x10000000, where the module's session handles start, so it names no
  // slot.
  EXPECT_EQ(p11->C_GenerateRandom(0x0FFFFFFF, first, 32), CKR_SESSION_HANDLE_INVALID);
  // Only the slot part of the handle counts.
  ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
  EXPECT_EQ(p11->C_GenerateRandom(session, first, 32), CKR_OK);
}

// Calls that answer the same whatever they are given. Except for C_SeedRandom, which reports
// success, they answer CKR_FUNCTION_NOT_SUPPORTED.
TEST_F(P11Module, FixedAnswers) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE s = open(slot);
  // 77 is a marker: several calls below get a pointer to it, and the check at the end shows that
  // none of them stored a length.
  CK_ULONG length = 77;
  unsigned char buffer[16];
  CK_OBJECT_HANDLE key = 0;
  CK_MECHANISM mechanism{CKM_DES3_ECB, nullptr, 0};
  struct Case {
    const char* name;
    CK_RV rv;
    CK_RV expected;
  };
  // The calls run here, in the order of the list, while the array is being filled. The loop below
  // only compares the stored answers, so one wrong answer doesn't keep the others from being
  // called, and each failure carries its name.
  const Case cases[] = {
      {"GenerateKey", p11->C_GenerateKey(s, &mechanism, nullptr, 0, &key), CKR_FUNCTION_NOT_SUPPORTED},
      {"GenerateKeyPair", p11->C_GenerateKeyPair(s, &mechanism, nullptr, 0, nullptr, 0, &key, &key),
       CKR_FUNCTION_NOT_SUPPORTED},
      {"WrapKey query", p11->C_WrapKey(s, &mechanism, 1, 2, nullptr, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"WrapKey", p11->C_WrapKey(s, &mechanism, 1, 2, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"UnwrapKey", p11->C_UnwrapKey(s, &mechanism, 1, buffer, 16, nullptr, 0, &key), CKR_FUNCTION_NOT_SUPPORTED},
      {"DeriveKey", p11->C_DeriveKey(s, &mechanism, 1, nullptr, 0, &key), CKR_FUNCTION_NOT_SUPPORTED},
      {"SeedRandom", p11->C_SeedRandom(s, buffer, 16), CKR_OK},
      {"DigestEncryptUpdate", p11->C_DigestEncryptUpdate(s, buffer, 16, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"DecryptDigestUpdate", p11->C_DecryptDigestUpdate(s, buffer, 16, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"SignEncryptUpdate", p11->C_SignEncryptUpdate(s, buffer, 16, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"DecryptVerifyUpdate", p11->C_DecryptVerifyUpdate(s, buffer, 16, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"GetFunctionStatus", p11->C_GetFunctionStatus(s), CKR_FUNCTION_NOT_SUPPORTED},
      {"CancelFunction", p11->C_CancelFunction(s), CKR_FUNCTION_NOT_SUPPORTED},
      {"GetOperationState", p11->C_GetOperationState(s, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED},
      {"SetOperationState", p11->C_SetOperationState(s, buffer, 16, 0, 0), CKR_FUNCTION_NOT_SUPPORTED},
      {"InitPIN", p11->C_InitPIN(s, buffer, 6), CKR_FUNCTION_NOT_SUPPORTED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rv, c.expected) << c.name;
  EXPECT_EQ(length, 77u);  // nothing written
  EXPECT_EQ(key, 0u);
}

// Each thread opens a session, reads the token information, draws random bytes and closes the
// session, ten times over. With one session per thread at most 8 are open together, which stays
// under the 16 a slot allows, so C_OpenSession has no reason to refuse.
TEST_F(P11Module, EightThreadsAtOnce) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  // Read before the threads start and only read by them afterwards, so it needs no lock.
  CK_TOKEN_INFO reference{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &reference), CKR_OK);
  // The threads only count their failures, and the test thread checks the sum after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&]() {
      for (int round = 0; round < 10; ++round) {
        CK_SESSION_HANDLE session = 0;
        // A failed open leaves the handle at 0 and the round goes on, so one fault can be counted
        // more than once. Only a sum of 0 has a meaning.
        if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) ++failures;
        CK_TOKEN_INFO info{};
        // The serial number is a fixed field of 16 characters without a closing zero byte, hence
        // the strings built from ranges. The session count may be anything up to 8, depending on
        // how far the other threads are.
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK || info.flags != reference.flags ||
            std::string(info.serialNumber, info.serialNumber + 16) !=
                std::string(reference.serialNumber, reference.serialNumber + 16) ||
            info.ulSessionCount > 8) {
          ++failures;
        }
        unsigned char random[32];
        if (p11->C_GenerateRandom(session, random, sizeof(random)) != CKR_OK) ++failures;
        if (p11->C_CloseSession(session) != CKR_OK) ++failures;
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before the counter is
  // read and before the locals go.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  CK_TOKEN_INFO after{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &after), CKR_OK);
  // All 80 sessions, 8 threads by 10 rounds, were closed again; a lost update of the count would
  // show here.
  EXPECT_EQ(after.ulSessionCount, 0u);
}

}  // namespace
