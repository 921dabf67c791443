#pragma once
// CContextDetection: the environment detection engine over a copy of the
// bank list. This least form keeps the interface the main window and the
// check window use; the detection itself arrives with the environment check.

#include "BankList.h"

class CContextDetection {
 public:
  CContextDetection() = default;
  ~CContextDetection() = default;

  // Builds the check items from *m_pBank (none in this form).
  void InitAllTestItem() {}

  CBank m_Bank;             // the engine's own bank list
  CBank* m_pBank = nullptr; // the list the checks read; not owned
};
