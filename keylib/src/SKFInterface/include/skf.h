/* GM/T 0016 smart-key (SKF) interface of libtuvkskf: base types, constants,
 * result codes, structures and the SKF functions the library exports under
 * their plain C names. Hosts load the library with dlopen and bind the
 * functions by name, so the declarations are also the pointer types they
 * bind to. */
#ifndef TUVK_SKF_H
#define TUVK_SKF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Base types. ULONG and the other 32-bit types stay 32 bits wide on LP64
 * hosts; handles are pointer-sized. */
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t BOOL;
typedef UINT8 BYTE;
typedef char CHAR;
typedef INT16 SHORT;
typedef UINT16 USHORT;
typedef INT32 LONG;
typedef UINT32 ULONG;
typedef UINT32 UINT;
typedef UINT16 WORD;
typedef UINT32 DWORD;
typedef UINT32 FLAGS;
typedef CHAR* LPSTR;
/* All handles are the same void pointer type, so the compiler does not notice a container passed
   where a device or application is expected. */
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* PIN types. */
#define ADMIN_TYPE 0
#define USER_TYPE 1

/* Access rights of files and applications. */
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
/* Contains the bits of both other accounts: 0xFF & 0x01 and 0xFF & 0x10 are nonzero, so a bit test
   for either role also passes for anyone. */
#define SECURE_ANYONE_ACCOUNT 0x000000FF

/* Device states (SKF_GetDevState). */
#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

/* Sizes of the key blobs. */
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
/* Given in bits; the blobs divide by 8 and get 64 bytes. A 256-bit SM2 coordinate needs 32 of
   them, so the field width does not tell the key size. */
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
#define MAX_IV_LEN 32

/* Algorithm identifiers (GM/T 0006). */
#define SGD_SM1_ECB 0x00000101
/* Within a cipher family each mode is one bit of the low byte, and the family is one bit of the
   next: SGD_SM4_CBC is 0x400 | 0x02. Ids of one family can therefore be joined in a mask, but a
   mask that mixes families no longer says which mode goes with which cipher. */
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SSF33_CFB 0x00000204
#define SGD_SSF33_OFB 0x00000208
#define SGD_SSF33_MAC 0x00000210
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_SM4_CFB 0x00000404
#define SGD_SM4_OFB 0x00000408
#define SGD_SM4_MAC 0x00000410
#define SGD_RSA 0x00010000
#define SGD_SM2_1 0x00020100
#define SGD_SM2_2 0x00020200
#define SGD_SM2_3 0x00020400
/* The digest ids reuse the low bits that serve as cipher modes above, so a value such as 0x02
   means SHA-1 only where a digest id is expected. */
#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004
/* This library's own digest ids beyond GM/T 0006 (SKF_DigestInit; SHA-384
 * and MD5 also for SKF_RSASignDataEx). */
#define SGD_SHA384 0x00000008
#define SGD_SHA512 0x00000010
#define SGD_MD5 0x00000020

/* Result codes. */
#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_OBJERR 0x0A00000D
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSADECERR 0x0A000019
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* Structures: byte-packed, as the interface lays them out. */
#pragma pack(push, 1)

typedef struct Struct_Version {
  BYTE major;
  BYTE minor;
} VERSION;

/* Takes 294 bytes: 198 up to the end of FirmwareVersion, 32 for the eight ULONGs and 64 reserved.
   With natural alignment it would be 296 and the numbers would move by two bytes, so host and
   library must both compile it packed. */
typedef struct Struct_DEVINFO {
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  /* Lies at offset 198, which is not a multiple of 4; use it as a member or copy it out, since a
     plain ULONG pointer to it assumes an alignment it lacks. */
  ULONG AlgSymCap;
  ULONG AlgAsymCap;
  ULONG AlgHashCap;
  ULONG DevAuthAlgId;
  ULONG TotalSpace;
  ULONG FreeSpace;
  ULONG MaxECCBufferSize;
  ULONG MaxBufferSize;
  BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

/* BitLen, not the array size, says how much of Modulus counts: a 1024-bit key has 128 significant
   bytes of the 256. The blob is 268 bytes whatever the key size. */
typedef struct Struct_RSAPUBLICKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
  BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
  /* The primes and the three CRT values after them are each half as long as the modulus, hence 128
     bytes apiece and 1164 bytes for the whole blob. */
  BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

/* The key middleware's software SM2 code carries the same type; whichever
 * header comes first defines it. */
#ifndef TUVK_ECCPUBLICKEYBLOB_DEFINED
#define TUVK_ECCPUBLICKEYBLOB_DEFINED
/* The guard only avoids a second definition; nothing compares the two, so a change here has to be
   made in the other header as well, or modules will disagree on the 132-byte layout. */
typedef struct Struct_ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;
#endif

typedef struct Struct_ECCPRIVATEKEYBLOB {
  ULONG BitLen;
  BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* Cipher is a variable-length tail of CipherLen bytes. */
typedef struct Struct_ECCCIPHERBLOB {
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE HASH[32];
  ULONG CipherLen;
  /* Already counts as one byte in sizeof, which is 165. A blob with CipherLen n needs 164 + n
     bytes, so a 16-byte cipher text takes 180. */
  BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

/* r and s have fixed 64-byte fields, not a DER encoding, so a signature is 128 bytes and the ECC
   calls need no length argument for it. */
typedef struct Struct_ECCSIGNATUREBLOB {
  BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

typedef struct Struct_BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct SKF_ENVELOPEDKEYBLOB {
  ULONG Version;
  ULONG ulSymmAlgID;
  ULONG ulBits;
  BYTE cbEncryptedPriKey[64];
  ECCPUBLICKEYBLOB PubKey;
  /* Must stay the last member, because its Cipher tail runs past the end of the struct: the tail
     starts at offset 12 + 64 + 132 + 164 = 372, so 16 cipher bytes make a blob of 388, not the 373
     that sizeof gives. */
  ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

/* Device management. */
ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
ULONG SKF_CancelWaitForDevEvent(void);
/* By GM/T 0016, pulSize carries the buffer size in and the list size out. The names stand one
   after another, each with its own zero and one more zero at the end: two 4-letter names take 5 +
   5 + 1 = 11 bytes. The application, file and container lists have the same form. */
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
ULONG SKF_DisConnectDev(DEVHANDLE hDev);
ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
ULONG SKF_InitDevice(DEVHANDLE hDev);
ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
ULONG SKF_UnlockDev(DEVHANDLE hDev);
ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                   ULONG* pulDataLen);

/* Access control. */
ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG* pulRetryCount);
ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                     ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                    ULONG* pulRetryCount);
/* No PIN type here: the administrator's PIN authorises the call and the user's PIN is the one
   replaced. */
ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG* pulRetryCount);
ULONG SKF_ClearSecureState(HAPPLICATION hApplication);

/* Applications. */
ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                            DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                            HAPPLICATION* phApplication);
/* Here szAppName is the output buffer for the list, whereas the same name in the calls below is
   input; SKF_EnumContainer does the same with szContainerName. */
ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
ULONG SKF_CloseApplication(HAPPLICATION hApplication);

/* Files. */
ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                     ULONG ulReadRights, ULONG ulWriteRights);
ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                   BYTE* pbOutData, ULONG* pulOutLen);
/* ulOffset and ulSize are 32 bits each, so a plain sum can wrap: 0xFFFFFFF0 + 0x20 gives 0x10. A
   check against the file size has to use 64 bits or subtract. */
ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                    ULONG ulSize);

/* Containers. */
ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER* phContainer);
ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                        HCONTAINER* phContainer);
ULONG SKF_CloseContainer(HCONTAINER hContainer);
ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
ULONG SKF_GetContainerProperty(HCONTAINER hContainer, ULONG* pulConProperty);
/* bSignFlag picks one of the container's two key pairs, TRUE for signing and FALSE for encryption,
   here as in SKF_ExportCertificate and SKF_ExportPublicKey. */
ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);
ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                            ULONG* pulCertLen);

/* Cryptographic services. */
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
/* Hands the private key to the caller and works on a device handle, whereas SKF_GenRSAKeyPair
   works on a container and returns just the public half. */
ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                           ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                      ULONG* pulSignLen);
ULONG SKF_RSASignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                        BYTE* pbSignature, ULONG* pulSignLen);
ULONG SKF_RSADigestSignData(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                            BYTE* pbSignature, ULONG* pulSignLen);
ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                    ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                              BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                ULONG* pulOutputLen);
ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                      PECCSIGNATUREBLOB pSignature);
ULONG SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                        PECCSIGNATUREBLOB pSignature);
ULONG SKF_SM2SignDataEx(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                        PECCSIGNATUREBLOB pSignature);
ULONG SKF_ECCDigestSignData(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                            PECCSIGNATUREBLOB pSignature);
ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                    ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                              PECCCIPHERBLOB pData, HANDLE* phSessionKey);
/* SM2 encrypts to a Cipher part as long as the plain text, so pCipherText needs 164 +
   ulPlainTextLen bytes. No argument carries the buffer's capacity. */
ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                        ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText);
ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                        PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                     ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
ULONG SKF_ECCPubEncrypt(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                        PECCCIPHERBLOB pCipherText);
/* First of three steps. The sponsor calls this and sends its temporary public key; the responder
   passes it to SKF_GenerateAgreementDataAndKeyWithECC, which yields the key and the responder's
   own temporary public key; the sponsor ends with SKF_GenerateKeyWithECC on the handle from here. */
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                       ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                       ULONG ulIDLen, HANDLE* phAgreementHandle);
ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                             ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                             ULONG ulIDLen, BYTE* pbSponsorID,
                                             ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phKeyHandle);
/* pbBlob receives an RSAPUBLICKEYBLOB of 268 bytes or an ECCPUBLICKEYBLOB of 132, depending on the
   container's key type, which is why it is a plain byte pointer with a length. */
ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                           ULONG ulWrapedLen, HANDLE* phKey);
/* No key length is passed; it follows from ulAlgID, 16 bytes for SM4. */
ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
/* The 44-byte parameter goes by value here and in SKF_DecryptInit, but by pointer in SKF_MacInit;
   a host's function pointer type has to match or the arguments are misread. */
ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                  ULONG* pulEncryptedLen);
/* Output can lag behind input: with a 16-byte block, 20 bytes leave 4 over, which SKF_EncryptFinal
   has to settle. SKF_Encrypt is the single call for data held in one piece. */
ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                        ULONG* pulEncryptedLen);
ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                  ULONG* pulDataLen);
ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                        ULONG* pulDataLen);
ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
/* pPubKey, pucID and ulIDLen serve SM2 signing, where the digest starts with a value computed from
   the signer's ID and public key; a plain digest has no use for them. The result takes from 16
   bytes for MD5 to 64 for SHA-512. */
ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID,
                     ULONG ulIDLen, HANDLE* phHash);
ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                 ULONG* pulHashLen);
ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
/* Ends the key, digest, MAC and agreement handles; devices, applications and containers have close
   calls of their own. */
ULONG SKF_CloseHandle(HANDLE hHandle);

/* Served as no-ops by this library: their arguments carry no fixed meaning. */
ULONG SKF_ECCGetZ(HCONTAINER hContainer, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID, ULONG ulIDLen,
                  BYTE* pbZ, ULONG* pulZLen);
/* As a no-op it decrypts nothing, so pbOutData is not to be used as plain text, whatever the call
   returns. */
ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData,
                        ULONG* pulOutDataLen);
ULONG SKF_GetUkeyInfo(DEVHANDLE hDev, ULONG* pulInfo);

#ifdef __cplusplus
}
#endif

#endif /* TUVK_SKF_H */
