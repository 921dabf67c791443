/*
 * Runs one-shot DES and two-key 3DES operations chosen by a small op number. The exported calls
 * check their key pointers and hand over to one shared routine, which maps the op to a context
 * type and direction, pads a private copy of the input where needed and runs a DES context over
 * it. The context and the copy last for one call, so nothing carries over to the next, and a long
 * CBC message must be passed whole.
 */
#include "zqdes.h"

#include <cstring>
#include <vector>

#include "SecureWipe.h"
#include "desblapi.h"

namespace {

struct OpPlan {
  int type;
  bool encrypt;
};

// Maps an op to the context type; single DES and two-key 3DES share the
// table shape.
bool planFor(int op, bool tripleDes, OpPlan& plan) {
  switch (op) {
    case 1: plan = {tripleDes ? DES_TYPE_EDE2_ECB : DES_TYPE_ECB, true}; return true;
    case 2: plan = {tripleDes ? DES_TYPE_EDE2_ECB : DES_TYPE_ECB, false}; return true;
    case 3: plan = {tripleDes ? DES_TYPE_EDE2_CBC : DES_TYPE_CBC, true}; return true;
    case 4: plan = {tripleDes ? DES_TYPE_EDE2_CBC : DES_TYPE_CBC, false}; return true;
    // Both MAC ops run in the encrypt direction, so they go through DES_Encrypt below.
    case 5:
    case 6: plan = {tripleDes ? DES_TYPE_RETAIL_MAC : DES_TYPE_MAC, true}; return true;
    default: return false;
  }
}

int calculate(const unsigned char* in, unsigned char* out, int op, int length, const unsigned char* key,
              const unsigned char* iv, bool tripleDes) {
  OpPlan plan{};
  // A null in is accepted only together with length 0; out must be given in every case.
  if (!planFor(op, tripleDes, plan) || length < 0 || out == nullptr || (in == nullptr && length > 0)) return -2;
  const bool decrypting = op == 2 || op == 4;
  if (decrypting && length % 8 != 0) return -3;

  // Pad a copy with room for one more block.
  std::vector<unsigned char> data(static_cast<std::size_t>(length) + 8, 0);
  if (length > 0) std::memcpy(data.data(), in, static_cast<std::size_t>(length));
  int processed = length;
  // 13 bytes become 16: 0x80 at index 13, then two zeros. Whole blocks, and an empty input, go on
  // without padding.
  if (!decrypting && length % 8 != 0) processed = padding(data.data(), length);

  int result = -2;
  DESContextStr* context = DES_CreateContext(key, iv, plan.type, plan.encrypt);
  if (context != nullptr) {
    const bool mac = op == 5 || op == 6;
    // An empty MAC input has processed 0 but still yields 8 bytes, so the stated room is raised to
    // 8.
    const unsigned capacity = static_cast<unsigned>(mac && processed < 8 ? 8 : processed);
    const int rc = plan.encrypt
                       ? DES_Encrypt(context, out, nullptr, capacity, data.data(), static_cast<unsigned>(processed))
                       : DES_Decrypt(context, out, nullptr, capacity, data.data(), static_cast<unsigned>(processed));
    result = rc == 0 ? 0 : -2;
    DES_DestroyContext(context, true);
  }
  secureWipe(data.data(), data.size());
  return result;
}

}  // namespace

// The buffer must have room for the new length: 5 grows to 8, and 16 grows to 24.
int padding(unsigned char* buffer, int length) {
  buffer[length] = 0x80;
  int padded = length + 1;
  while (padded % 8 != 0) buffer[padded++] = 0x00;
  return padded;
}

extern "C" {

int paddingpbocEnc(unsigned char* buffer, int length) {
  if (length % 8 == 0) return length;
  return padding(buffer, length);
}

int CalDES(unsigned char* in, unsigned char* out, int op, int length, unsigned char* key, unsigned char* iv) {
  if (key == nullptr) return -2;
  return calculate(in, out, op, length, key, iv, false);
}

int Cal3DES(unsigned char* in, unsigned char* out, int op, int length, unsigned char* keyLeft,
            unsigned char* keyRight, unsigned char* iv) {
  if (keyLeft == nullptr || keyRight == nullptr) return -2;
  // The context takes one key pointer, so the halves are joined as K1 then K2, and the joined copy
  // is wiped after use.
  unsigned char key[16];
  std::memcpy(key, keyLeft, 8);
  std::memcpy(key + 8, keyRight, 8);
  const int result = calculate(in, out, op, length, key, iv, true);
  secureWipe(key, sizeof key);
  return result;
}

}  // extern "C"
