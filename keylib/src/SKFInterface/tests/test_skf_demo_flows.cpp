// The demo flows, each run by the demo runner in a child process on
// emulated keys (and the pop-up double where the PIN is asked); the
// openssl program checks what they make.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "PopupDouble.h"
#include "SkfKeyFixture.h"
#include "TestSupport.h"

namespace {

using testsupport::ToHex;

constexpr ULONG kOk = SAR_OK;
const char kApplication[] = "MAROVIA_TUVK_UKEY_APP";
const char kUserPin[] = "90817263";
const char kPinDouble[] = R"([{"expect": "q", "reply": "pin", "pin": "90817263"}])";

class SkfDemoFlows : public SkfKeys {
 protected:
  void SetUp() override {
    SkfKeys::SetUp();
    exportPublicKey = SKF_BIND(*skf_, SKF_ExportPublicKey);
    exportCertificate = SKF_BIND(*skf_, SKF_ExportCertificate);
    importECCKeyPair = SKF_BIND(*skf_, SKF_ImportECCKeyPair);
  }

  // The runner's standard output for one flow.
  std::string run(const std::vector<std::string>& flowAndArgs, const std::string& input = "") {
    std::vector<std::string> argv = {TUVK_SKF_DEMO_RUNNER, TUVK_SKF_LIBRARY};
    argv.insert(argv.end(), flowAndArgs.begin(), flowAndArgs.end());
    std::string output;
    EXPECT_EQ(testsupport::RunProgram(argv, input, &output, 240), 0) << output;
    return output;
  }
  // Plugs a key of the profile; its serial text.
  std::string plug(const std::string& profile) {
    EXPECT_TRUE(emulator_.plug("sd1", "7007", profile));
    return serialOf("sd1");
  }
  // The test's own view of a key: connected, the application open.
  HAPPLICATION openHere(const std::string& key = "sd1") {
    std::string name = nameOf(key);
    DEVHANDLE device = nullptr;
    EXPECT_EQ(connectDev(&name[0], &device), kOk);
    return openApp(device);
  }
  HCONTAINER container(HAPPLICATION application, const std::string& name) {
    std::string text = name;
    HCONTAINER handle = nullptr;
    EXPECT_EQ(openContainer(application, &text[0], &handle), kOk) << name;
    return handle;
  }
  // The signing certificate of a container as openssl prints its modulus.
  std::string certificateModulus(HCONTAINER container) {
    std::vector<unsigned char> der(4096);
    ULONG length = static_cast<ULONG>(der.size());
    if (exportCertificate(container, TRUE, der.data(), &length) != kOk) return "<none>";
    der.resize(length);
    testsupport::ScratchDir scratch;
    testsupport::WriteAll(scratch.path() + "/c.der", der);
    std::string out;
    testsupport::RunProgram(
        {"openssl", "x509", "-inform", "DER", "-in", scratch.path() + "/c.der", "-noout", "-modulus"}, "", &out);
    return out;
  }
  // The signing key's modulus (left-aligned in the exported blob).
  std::string exportedModulus(HCONTAINER container) {
    RSAPUBLICKEYBLOB blob = {};
    ULONG length = sizeof blob;
    if (exportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&blob), &length) != kOk) return "<none>";
    return "Modulus=" + ToHex(blob.Modulus, blob.BitLen / 8, testsupport::HexCase::Upper) + "\n";
  }

  decltype(&SKF_ExportPublicKey) exportPublicKey = nullptr;
  decltype(&SKF_ExportCertificate) exportCertificate = nullptr;
  decltype(&SKF_ImportECCKeyPair) importECCKeyPair = nullptr;
};

TEST_F(SkfDemoFlows, SerialApplicationAndContainers) {
  EXPECT_EQ(run({"getserialnumber"}), "连接设备失败，请确认设备已经插入\nresult=1\noutput=\n");
  const std::string serial = plug("bank");
  EXPECT_EQ(run({"getserialnumber"}), "result=0\noutput=" + serial + "\n");
  EXPECT_EQ(run({"getApplicationInfo"}),
            std::string("获取USBKey内应用成功\n应用名称:") + kApplication + "\nresult=0\n");

  std::string expected = "获取USBKey内应用成功\n";
  const std::vector<std::string> names = containerNames(openHere());
  ASSERT_EQ(names.size(), 2u);
  for (size_t i = 0; i < names.size(); ++i) expected += "容器[" + std::to_string(i + 1) + "]名称:" + names[i] + "\n";
  EXPECT_EQ(run({"getContainerInfo"}), expected + "result=0\n");
  EXPECT_NE(expected.find(serial + "_RSA"), std::string::npos);
  EXPECT_NE(expected.find(serial + "_SM2"), std::string::npos);
}

TEST_F(SkfDemoFlows, VerifyPinTypedOrAskedAndTheLongWordRefused) {
  plug("blank");
  const std::string prompt = "请输入USBKey口令：\n";
  const std::string verified = "验证USBKey口令成功，口令剩余次数：6\n";
  EXPECT_EQ(run({"verifyPin"}, std::string(kUserPin) + "\n"), prompt + verified + "result=0\n");
  EXPECT_EQ(run({"verifyPin"}, "11111111\n"), prompt + "验证USBKey口令失败，口令剩余次数：5\nresult=0\n");

  {
    PopupDouble popup(kPinDouble, false);
    ASSERT_TRUE(popup.started());
    EXPECT_EQ(run({"verifyPin"}, "NULL\n"), prompt + verified + "result=0\n");
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  }

  // 65 characters: refused before anything reaches the key.
  emulator_.clearLog();
  EXPECT_EQ(run({"verifyPin"}, std::string(65, '1') + "\n"), prompt + "result=0\n");
  for (const std::string& command : emulator_.log("sd1", "cmd")) EXPECT_NE(command.compare(0, 4, "8020"), 0) << command;
  EXPECT_EQ(run({"verifyPin"}, std::string(64, '1') + "\n"),
            prompt + "验证USBKey口令失败，口令剩余次数：5\nresult=0\n");
}

TEST_F(SkfDemoFlows, SelfTestOnABlankKeyEndsAtTheEnvelope) {
  const std::string serial = plug("blank");
  emulator_.clearLog();
  EXPECT_EQ(run({"downCert", "0", kUserPin}), "result=0\n");

  // Steps 1-5 passed: the RSA certificate carries the generated key in the
  // key's RSA container, the SM2 signing certificate landed in its SM2
  // container.
  HAPPLICATION application = openHere();
  HCONTAINER rsa = container(application, serial + "_RSA");
  const std::string modulus = exportedModulus(rsa);
  EXPECT_NE(modulus, "<none>");
  EXPECT_EQ(certificateModulus(rsa), modulus);
  HCONTAINER sm2 = container(application, serial + "_SM2");
  std::vector<unsigned char> der(4096);
  ULONG length = static_cast<ULONG>(der.size());
  EXPECT_EQ(exportCertificate(sm2, TRUE, der.data(), &length), kOk);

  // Step 6 ends it, in the container whose signing key step 5 moved to
  // S + "_SM2": the import is refused before anything reaches the key, and
  // no exchange certificate follows.
  for (const std::string& command : emulator_.log("sd1", "cmd")) EXPECT_NE(command.compare(0, 4, "00d2"), 0) << command;
  length = static_cast<ULONG>(der.size());
  EXPECT_NE(exportCertificate(sm2, FALSE, der.data(), &length), kOk);

  // Nor would the envelope pass where the signing key is: its key cipher
  // opens to the 16-byte SM4 key, and the key wants a 32-byte private value.
  auto seal = skf_->bind<BOOL (*)(const ECCPUBLICKEYBLOB*, const BYTE*, ULONG, ECCCIPHERBLOB*)>("genEncryptSymmKey");
  ASSERT_NE(seal, nullptr);
  ECCPUBLICKEYBLOB signing = {};
  length = sizeof signing;
  ASSERT_EQ(exportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&signing), &length), kOk);
  std::vector<unsigned char> room(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
  ENVELOPEDKEYBLOB* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
  const BYTE sm4Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(seal(&signing, sm4Key, sizeof sm4Key, &envelope->ECCCipherBlob), TRUE);
  std::string pin = kUserPin;
  ULONG retry = 0;
  ASSERT_EQ(verifyPin(application, USER_TYPE, &pin[0], &retry), kOk);
  emulator_.clearLog();
  EXPECT_NE(importECCKeyPair(sm2, envelope), kOk);
  const std::vector<std::string> commands = emulator_.log("sd1", "cmd");
  const std::vector<std::string> answers = emulator_.log("sd1", "answer");
  ASSERT_EQ(commands.size(), answers.size());
  bool refused = false;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].compare(0, 4, "00d2") == 0) refused = answers[i] == "6a80";
  }
  EXPECT_TRUE(refused);
}

TEST_F(SkfDemoFlows, BankKeyPassesTheOriginalDataCheck) {
  plug("bank");
  auto check = skf_->bind<BOOL (*)(HAPPLICATION)>("verifyOriData");
  ASSERT_NE(check, nullptr);
  HAPPLICATION application = openHere();
  EXPECT_EQ(check(application), TRUE);
  // A blank key has no containers: nothing to check.
  ASSERT_TRUE(emulator_.plug("sd2", "7007", "blank"));
  EXPECT_EQ(check(openHere("sd2")), TRUE);
}

TEST_F(SkfDemoFlows, RequestVerifiesAndCarriesTheNewKey) {
  plug("blank");
  std::string output;
  {
    PopupDouble popup(kPinDouble, false);
    ASSERT_TRUE(popup.started());
    output = run({"P10cert"});
    EXPECT_EQ(popup.finish(), 0);
  }
  const std::string marker = "result=1\noutput=";
  ASSERT_EQ(output.compare(0, marker.size(), marker), 0) << output;
  const std::string pem = output.substr(marker.size(), output.size() - marker.size() - 1);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
  EXPECT_LE(pem.size(), 1023u);

  testsupport::ScratchDir scratch;
  testsupport::WriteAll(scratch.path() + "/req.pem", pem);
  std::string checked;
  ASSERT_EQ(testsupport::RunProgram(
                {"openssl", "req", "-in", scratch.path() + "/req.pem", "-verify", "-noout", "-subject", "-modulus"}, "",
                &checked),
            0)
      << checked;
  EXPECT_NE(checked.find("C = CN"), std::string::npos) << checked;
  EXPECT_NE(checked.find("CN = certRequisition"), std::string::npos) << checked;

  // The new container is the one whose name is in braces.
  HAPPLICATION application = openHere();
  std::string created;
  for (const std::string& name : containerNames(application)) {
    if (!name.empty() && name[0] == '{') created = name;
  }
  ASSERT_EQ(created.size(), 38u);
  const std::string modulus = exportedModulus(container(application, created));
  EXPECT_NE(checked.find(modulus), std::string::npos) << checked;
}

}  // namespace
