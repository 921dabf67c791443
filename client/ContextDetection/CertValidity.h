#pragma once
// The judgement of a key's first certificate against the expiry warning
// threshold, as the environment check and the key-state threads report it.

#include "BankList.h"
#include "CerInfo.h"

// Sets pLan's Chinese text and iResult (0 valid, 1 expires within
// nThreshold seconds, 2 outside its validity, 3 dates unreadable) and
// answers 1 for valid, 2 otherwise.
int JudgeCertValidity(const CCerInfo& cert, long nThreshold, CLanguage* pLan);
