// A host that loads both key libraries: the PKCS#11 module and the SKF
// library each link their own copy of the device core, and their
// conversations with the pop-up still run one after the other.
#include <dlfcn.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "P11Module.h"
#include "PopupDouble.h"
#include "TestSupport.h"
#include "skf.h"

namespace {

using Clock = std::chrono::steady_clock;

class P11BesideSkf : public P11Module {
 protected:
  void SetUp() override {
    removePopupPipes();
    P11Module::SetUp();
    skf_ = dlopen(TUVK_SKF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(skf_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (skf_ != nullptr) dlclose(skf_);
    P11Module::TearDown();
  }
  template <class Function>
  Function bind(const char* name) {
    return reinterpret_cast<Function>(dlsym(skf_, name));
  }

  void* skf_ = nullptr;
};

// The module's PIN-length message is open (the double holds it) when the
// SKF library asks for the PIN: its request waits for the message to close,
// longer than a request waits for a pop-up to take it, and then runs whole.
TEST_F(P11BesideSkf, PinRequestsOfBothLibrariesRunOneAfterTheOther) {
  auto connectDev = bind<decltype(&SKF_ConnectDev)>("SKF_ConnectDev");
  auto openApplication = bind<decltype(&SKF_OpenApplication)>("SKF_OpenApplication");
  auto verifyPin = bind<decltype(&SKF_VerifyPIN)>("SKF_VerifyPIN");
  ASSERT_TRUE(connectDev != nullptr && openApplication != nullptr && verifyPin != nullptr);

  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  std::string name = emulator_.socketPath("sg0", "7007") + '\x70' + '\x07';
  DEVHANDLE device = nullptr;
  ASSERT_EQ(connectDev(&name[0], &device), static_cast<ULONG>(SAR_OK));
  std::string appName = "MAROVIA_TUVK_UKEY_APP";
  HAPPLICATION application = nullptr;
  ASSERT_EQ(openApplication(device, &appName[0], &application), static_cast<ULONG>(SAR_OK));

  testsupport::ScratchDir scratch;
  const std::string closeFile = scratch.file("closed");
  PopupDouble popup(std::string(R"([{"expect": "v", "reply": "status", "status": 0, "hold": ")") + closeFile +
                        R"("}, {"expect": "q", "reply": "pin", "pin": ")" + kUserPin + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  std::future<CK_RV> login = std::async(std::launch::async, [&] { return this->login(session, "1234"); });
  const auto until = Clock::now() + std::chrono::seconds(15);
  while (popup.requests().empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(popup.requests().size(), 1u);

  std::future<ULONG> asked = std::async(std::launch::async, [&] {
    ULONG retries = 0;
    return verifyPin(application, USER_TYPE, nullptr, &retries);
  });
  // A request gives up after 3 s without a pop-up reading it: the SKF
  // library's must outlast that, waiting for the message to close.
  EXPECT_EQ(asked.wait_for(std::chrono::seconds(4)), std::future_status::timeout)
      << "the SKF library's PIN request did not wait for the module's message";
  EXPECT_EQ(login.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  testsupport::WriteAll(closeFile, "");
  EXPECT_EQ(login.get(), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(asked.get(), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"v 0", "q"}));
}

}  // namespace
