#ifndef TUVK_PINKEYPAIR_H
#define TUVK_PINKEYPAIR_H

#include "RsaKeyRecords.h"

// An RSA-1024 key pair laid out as the raw private operation takes it, every
// number most significant byte first.
struct PinKeyPair {
  unsigned char privateExponent[128];
  unsigned char reserved[128];  // stays zero
  unsigned char prime1[64];     // the larger prime
  unsigned char prime2[64];
  unsigned char primeExponent1[64];
  unsigned char primeExponent2[64];
  unsigned char coefficient[64];
  unsigned char publicExponent[4];  // 00 01 00 01
  unsigned char modulus[128];

  PinKeyPair();
  PinKeyPair(const PinKeyPair& other);
  PinKeyPair& operator=(const PinKeyPair& other);
  ~PinKeyPair();

  void wipe();
  bool isEmpty() const;
  // A view for the raw private operation; valid while this record lives.
  RSAPrivateKeyRef privateKeyRef();
};

// The same numbers in separately allocated blocks.
struct DevicePinKeyPair {
  unsigned char* privateExponent = nullptr;
  unsigned char* prime1 = nullptr;
  unsigned char* prime2 = nullptr;
  unsigned char* primeExponent1 = nullptr;
  unsigned char* primeExponent2 = nullptr;
  unsigned char* coefficient = nullptr;
  unsigned char* publicExponent = nullptr;
  unsigned char* modulus = nullptr;

  DevicePinKeyPair();
  ~DevicePinKeyPair();
  DevicePinKeyPair(const DevicePinKeyPair&) = delete;
  DevicePinKeyPair& operator=(const DevicePinKeyPair&) = delete;

  void copyTo(PinKeyPair& out) const;
};

// The process-wide PIN transport key pair: a fresh RSA-1024 pair made when the
// library is loaded, wiped when it is unloaded. Its modulus goes to the pop-up
// program with each PIN request; PIN blocks coming back are opened with it.
class PinPairStaic {
 public:
  static const DevicePinKeyPair& get();
};

#endif
