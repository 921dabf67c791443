/*
 * Declares functions that return finished command bytes for the key; sending them is left to the
 * caller, which in CardLayer.cpp passes the result to dev_sendCommand. Many operations need two
 * commands in a fixed order: a SetSO builder or cmdSetSE first selects the object, and often the
 * algorithm, then the matching data builder carries the input. PIN, key-loading and initialisation
 * builders take a block that must already be encrypted.
 */
#ifndef TUVK_CARDCOMMANDS_H
#define TUVK_CARDCOMMANDS_H

#include "ByteArray.h"

// Builders of the key's command APDUs. They only lay out bytes: CLA INS P1 P2
// and the body. A variable length L is one byte below 256, else the extended
// form 00 hi lo.
namespace cardcmd {

void appendLength(ByteArray& apdu, unsigned length);

ByteArray cmdFileSelect(unsigned fileId);
ByteArray cmdReadBinary(unsigned offset, unsigned length);
// The length is passed beside the data, so the two must agree; c_updateBinFile cuts data to
// exactly length bytes before calling.
ByteArray cmdWriteBinary(unsigned offset, unsigned length, const ByteArray& data);
ByteArray cmdGetRandom(unsigned n);
ByteArray cmdVerifyPwd(unsigned char pinId, unsigned length, const ByteArray& block);
ByteArray cmdRetryPwd(unsigned char pinId);
ByteArray cmdModifyPwd(unsigned char pinId, const ByteArray& block);
// Serves both PINs and keys: c_reloadPin passes a PIN id and c_reloadSO a soid, each with a block
// built in reload mode.
ByteArray cmdReloadSecretyObj(unsigned char id, const ByteArray& block);
ByteArray cmdGetKeyPair(unsigned char soid, unsigned char algo);
ByteArray cmdGetSm2KeyPair(unsigned char soid, unsigned char algo, int flag);
ByteArray cmdSymEncSetSO(unsigned char id);
ByteArray cmdSymEnc(unsigned length, const ByteArray& data);
ByteArray cmdSymDecSetSO(unsigned char id);
ByteArray cmdSymDec(unsigned length, const ByteArray& data);
ByteArray cmdSymEncSetCBCSO(unsigned char id, const ByteArray& iv);
ByteArray cmdSymEncCBC(unsigned length, const ByteArray& data);
ByteArray cmdAsymEncSetSO(unsigned char soid);
ByteArray cmdAsymEnc(const ByteArray& data);
ByteArray cmdAsymDecSetSO(unsigned char soid);
ByteArray cmdAsymDec(const ByteArray& data);
ByteArray cmdVerifySignSetSOAndHashAlgID(unsigned char soid, unsigned char algo);
ByteArray cmdSign(const ByteArray& data);
ByteArray cmdVerifySignSetSO(unsigned char soid);
ByteArray cmdVerifySign(unsigned char soid, const ByteArray& data);
ByteArray cmdECCVerifySignSetSO(unsigned char soid, const ByteArray& digest);
ByteArray cmdECCVerifySign(const ByteArray& signature);
ByteArray cmdECCGetZSetSO(unsigned char soid);
ByteArray cmdECCGetZ(const ByteArray& id);
ByteArray cmdTradeSignSetSO(unsigned char soid, unsigned char algo);
// c_lcdSign passes 0x9A as p2 for the last chunk and 0x9B for the chunks before it.
ByteArray cmdTradeSign(unsigned char p2, const ByteArray& data, unsigned length);
ByteArray cmdGetKeyResult();
ByteArray cmdSetCharacter(unsigned char charset);
ByteArray cmdSetLanguage(unsigned char language);
// The general environment builder. c_genPkcs10 passes withData false and an empty array, while CBC
// passes true with the chaining value as data.
ByteArray cmdSetSE(unsigned char p1, unsigned char p2, unsigned char a, unsigned char b, bool withData,
                   const ByteArray& data, unsigned char extra);
ByteArray cmdGetDevInfo();
ByteArray cmdGetSOInfo(unsigned char soid);
ByteArray cmdReadPlainKey(unsigned char soid);
ByteArray cmdClearContent(unsigned char id);
ByteArray cmdInit(const ByteArray& block);
ByteArray cmdGenPkcs10();
// P2 comes before P1 here, so c_importKeyPair passes the soid first and the type second. Swapping
// them would still compile.
ByteArray cmdImportKeyPair(unsigned char p2, unsigned char p1, const ByteArray& first, const ByteArray& second);

// Commands of the exchange layer itself.
ByteArray cmdChannelPublicKey();
ByteArray cmdChannelSignature();
ByteArray cmdChannelSessionKey(const ByteArray& encryptedBlock);
ByteArray cmdChannelWrap(const ByteArray& cryptogram);
ByteArray cmdReadPinProtectKey();
ByteArray cmdGetResponse(unsigned char le);

}  // namespace cardcmd

#endif
