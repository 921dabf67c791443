// Public SM2 encryption functions: method lookup, the DER and fixed byte
// forms, defaults and extra data. Every writer takes the room of its output in
// *outlen and stores the length written there.
#include <atomic>
#include <cstring>

#include <openssl/rand.h>

#include "sm2/sm2_method_data.h"
#include "sm2/sm2ed.h"

using namespace ovisa_sm2;

// Sends encryption and decryption to a method table and converts the resulting ciphertext record
// to and from two byte layouts, DER and a fixed form. Both writers save the room, set *outlen to
// 0, encrypt into a record and store the length only after the last byte is written. Both readers
// rebuild a record and hand it to SM2ED_do_decrypt, which checks the output room before the method
// runs. The default method pointer is the state these calls share.
const char SM2ED_version[] = "SM2ED";

namespace {

// Set at start-up, before concurrent use; atomic so a first lookup from two
// threads at once is still well defined.
std::atomic<const SM2ED_METHOD*> g_default_method{nullptr};

// An SM3 digest has 32 bytes; the fixed form has no length fields, so its layout depends on this.
constexpr size_t kC3Length = 32;

std::unique_ptr<MethodData<SM2ED_METHOD>> sm2ed_data_new() {
  return new_method_data<SM2ED_METHOD>(OVISA_ENGINE_SM2ED, SM2ED_get_default_method(),
                                       OVISA_ERR_LIB_SM2ED, SM2ED_F_SM2ED_DATA_NEW_METHOD);
}

using CtextPtr = std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)>;

}  // namespace

// Null clears the choice, and the next lookup installs the built-in table again.
void SM2ED_set_default_method(const SM2ED_METHOD* meth) { g_default_method = meth; }

const SM2ED_METHOD* SM2ED_get_default_method() {
  const SM2ED_METHOD* meth = g_default_method.load();
  if (meth == nullptr) {
    meth = SM2ED_OpenSSL();
    g_default_method.store(meth);
  }
  return meth;
}

int SM2ED_set_method(EC_KEY* eckey, const SM2ED_METHOD* meth) {
  if (eckey == nullptr || meth == nullptr) return 0;
  auto data = sm2ed_data_new();
  if (!data) return 0;
  data->engine = nullptr;
  data->meth = meth;
  return 1;
}

int SM2ED_get_ex_new_index(long, void*, CRYPTO_EX_new*, CRYPTO_EX_dup*, CRYPTO_EX_free*) {
  return ovisa_get_ex_new_index(OVISA_EX_INDEX_SM2ED);
}

int SM2ED_set_ex_data(EC_KEY* eckey, int idx, void* arg) {
  if (eckey == nullptr) return 0;
  auto data = sm2ed_data_new();
  return data && data->set_ex_data(idx, arg) ? 1 : 0;
}

void* SM2ED_get_ex_data(EC_KEY* eckey, int idx) {
  if (eckey == nullptr) return nullptr;
  auto data = sm2ed_data_new();
  return data ? data->get_ex_data(idx) : nullptr;
}

SM2ED_CTXT* SM2ED_do_encrypt(const unsigned char* in, size_t inlen, EC_KEY* eckey) {
  auto data = sm2ed_data_new();
  if (!data) return nullptr;
  return data->meth->sm2ed_do_encrypt(in, inlen, eckey);
}

int SM2ED_do_decrypt(unsigned char* out, size_t* outlen, const SM2ED_CTXT* ctext,
                     EC_KEY* eckey) {
  // This is where the room is compared with the message length, which equals that of C2. The
  // built-in method copies the plaintext without looking at the incoming *outlen, so this test has
  // to come first.
  if (outlen == nullptr || ctext == nullptr || ctext->c2 == nullptr ||
      static_cast<size_t>(ASN1_STRING_length(ctext->c2)) > *outlen) {
    return 0;
  }
  auto data = sm2ed_data_new();
  if (!data) return 0;
  return data->meth->sm2ed_do_decrypt(out, outlen, ctext, eckey);
}

int SM2ED_encrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                  EC_KEY* eckey) {
  if (outlen == nullptr) return 0;
  const size_t room = *outlen;
  *outlen = 0;
  if (in == nullptr || out == nullptr) return 0;
  // RAND_seed takes an int length, so a longer message is cut to the largest int for seeding only.
  RAND_seed(in, static_cast<int>(inlen > INT32_MAX ? INT32_MAX : inlen));
  CtextPtr ctext(SM2ED_do_encrypt(in, inlen, eckey), SM2ED_CTXT_free);
  if (!ctext) return 0;
  // The call with a null output only measures. DER integers vary in length, so the size is unknown
  // until the record exists, and it must be compared with room before anything is written.
  const int len = i2d_SM2ED_CTXT(ctext.get(), nullptr);
  if (len <= 0 || static_cast<size_t>(len) > room) return 0;
  unsigned char* p = out;
  if (i2d_SM2ED_CTXT(ctext.get(), &p) != len) return 0;
  *outlen = static_cast<size_t>(len);
  return 1;
}

int SM2ED_decrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                  EC_KEY* eckey) {
  // d2i takes a long, which is narrower than size_t on some platforms; the bound keeps the cast
  // below from changing the value.
  if (in == nullptr || inlen == 0 || inlen > LONG_MAX) return -1;
  const unsigned char* p = in;
  CtextPtr ctext(d2i_SM2ED_CTXT(nullptr, &p, static_cast<long>(inlen)), SM2ED_CTXT_free);
  if (!ctext) return -1;
  return SM2ED_do_decrypt(out, outlen, ctext.get(), eckey);
}

int SM2ED_encryptFIX(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     EC_KEY* eckey) {
  if (outlen == nullptr) return 0;
  const size_t room = *outlen;
  *outlen = 0;
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  if (in == nullptr || out == nullptr || group == nullptr) return 0;
  const size_t coord = coordinate_size(group);
  // With 32-byte coordinates a 10-byte message gives 1 + 64 + 10 + 32 = 107 bytes.
  const size_t total = 1 + 2 * coord + inlen + kC3Length;
  // inlen is compared on its own as well, because the sum could wrap round for a huge inlen and
  // look small.
  if (inlen > room || total > room) return 0;
  RAND_seed(in, static_cast<int>(inlen > INT32_MAX ? INT32_MAX : inlen));
  CtextPtr ctext(SM2ED_do_encrypt(in, inlen, eckey), SM2ED_CTXT_free);
  // total was computed from inlen, and the method can be a replacement, so the lengths it really
  // produced are checked before memcpy relies on them.
  if (!ctext || static_cast<size_t>(ASN1_STRING_length(ctext->c2)) != inlen ||
      static_cast<size_t>(ASN1_STRING_length(ctext->c3)) != kC3Length) {
    return 0;
  }
  out[0] = 0x04;
  // Each coordinate fills exactly coord bytes. A shorter one written without padding would shift
  // every later field. On failure out may be partly written while *outlen is still 0.
  if (!bn_to_fixed(ctext->c1_x, out + 1, coord) ||
      !bn_to_fixed(ctext->c1_y, out + 1 + coord, coord)) {
    return 0;
  }
  std::memcpy(out + 1 + 2 * coord, ASN1_STRING_get0_data(ctext->c2), inlen);
  std::memcpy(out + 1 + 2 * coord + inlen, ASN1_STRING_get0_data(ctext->c3), kC3Length);
  *outlen = total;
  return 1;
}

int SM2ED_decryptFIX(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  if (in == nullptr || group == nullptr) return -1;
  const size_t coord = coordinate_size(group);
  const size_t fixed = 1 + 2 * coord + kC3Length;
  // The first test demands at least one C2 byte and also keeps inlen - fixed from wrapping. An
  // input of 107 bytes with 32-byte coordinates leaves 107 - 97 = 10 bytes of C2.
  if (inlen <= fixed || in[0] != 0x04 || inlen - fixed > INT32_MAX) return -1;
  const size_t c2len = inlen - fixed;
  CtextPtr ctext(SM2ED_CTXT_new(), SM2ED_CTXT_free);
  // C3 is located from the end, since the length of C2 is known only as what remains. The
  // coordinates are just numbers at this point; the built-in method tests later that they form a
  // point on the curve.
  if (!ctext || !BN_bin2bn(in + 1, static_cast<int>(coord), ctext->c1_x) ||
      !BN_bin2bn(in + 1 + coord, static_cast<int>(coord), ctext->c1_y) ||
      !ASN1_OCTET_STRING_set(ctext->c2, in + 1 + 2 * coord, static_cast<int>(c2len)) ||
      !ASN1_OCTET_STRING_set(ctext->c3, in + inlen - kC3Length, kC3Length)) {
    return 0;
  }
  return SM2ED_do_decrypt(out, outlen, ctext.get(), eckey);
}
