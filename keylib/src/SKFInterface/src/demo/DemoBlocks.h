#ifndef TUVK_DEMOBLOCKS_H
#define TUVK_DEMOBLOCKS_H

// The building blocks of the library's demo flows, exported under their
// plain names: those with C signatures as C functions, those with C++ types
// (and the two ConnectKey overloads) with C++ linkage. The flows print their
// texts on standard output; no program of the system calls them.

#include <string>
#include <vector>

#include "skf.h"

#pragma GCC visibility push(default)

// The names of a multi-string of size bytes (each name ends with a NUL, the
// list with one more); nothing is read past size.
void getStringList(const char* list, ULONG size, std::vector<std::string>& names);
// The one plugged key, connected: SKF_EnumDev into 256 bytes, exactly one
// key (else SAR_UNKNOWNERR), its state asked, SKF_ConnectDev.
ULONG ConnectKey(DEVHANDLE* device);
// The same with 1024 bytes and without the state question.
ULONG ConnectKey(DEVHANDLE& device);
// The key's one application (else SAR_UNKNOWNERR), its name and its handle.
ULONG ApplicationOpen(DEVHANDLE device, std::string& name, HAPPLICATION* application);
ULONG EnumContainer(HAPPLICATION application, std::vector<std::string>& names);
// DER length bytes: short form up to 127, then 0x81, 0x82 or 0x84 and the
// length in one, two or four bytes.
std::vector<unsigned char> EncodeLength1(unsigned long length);
// Base64 in lines of 64 characters between the BEGIN and END lines of label.
std::string DerToPem(const std::vector<unsigned char>& der, const std::string& label);
// A one-attribute name: common name "test".
std::vector<unsigned char> BuildName();
// The certificate's subject key: SM2 X || Y (64 bytes) or the RSA modulus
// (128 or 256 bytes); false for anything else.
bool getCertPubkey(bool isSM2, const std::vector<unsigned char>& certificate, std::vector<unsigned char>& key);

extern "C" {
void closeResourse(DEVHANDLE device, HAPPLICATION application, HCONTAINER first, HCONTAINER second);
BOOL verifyRSACert(HCONTAINER container);
BOOL verifySM2Cert(HCONTAINER container, BOOL signing);
BOOL verifyOriData(HAPPLICATION application);
// The key SM2-encrypted under the blob's public key into cipher, whose
// Cipher field must hold keyLength bytes.
BOOL genEncryptSymmKey(const ECCPUBLICKEYBLOB* publicKey, const BYTE* key, ULONG keyLength, ECCCIPHERBLOB* cipher);

// The flows.
int getserialnumber(char* serial);
void getApplicationInfo(void);
void getContainerInfo(void);
void verifyPin(void);
BOOL downCert(int skipCheck, const char* pin);
BOOL P10cert(char* request);
}

#pragma GCC visibility pop

#endif
