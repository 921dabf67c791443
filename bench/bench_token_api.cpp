// The certificate reading of the browser client through the token API, on
// the enrolled emulated key: open, device information, the containers and
// both certificates, close. Counters: the card commands of one round as the
// card saw them (cmds_per_round, unwrapped) and as they crossed the
// transport (exchanges_per_round, the channel's set-up included). On a real
// key each exchange costs milliseconds, so the count decides the time there.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KeyEmulatorFixture.h"
#include "TokenApi.h"

namespace {

const char kKey[] = "sg0";
const char kProductId[] = "7007";
const int kCertificateAttribute = 0x11;

// One emulator with the enrolled key for the whole run.
class EnrolledKey {
 public:
  static EnrolledKey& Get() {
    static EnrolledKey instance;
    return instance;
  }
  bool ok() const { return plugged_; }
  KeyEmulator& emulator() { return emulator_; }
  DeviceDescription enumerated() const {
    std::string name = emulator_.socketPath(kKey, kProductId);
    name += '\x70';
    name += '\x07';
    return DeviceDescription(
        ByteArray(reinterpret_cast<const unsigned char*>(name.data()), static_cast<unsigned>(name.size())),
        DeviceDescription::kScsiGeneric, ByteArray());
  }

 private:
  EnrolledKey() { plugged_ = emulator_.started() && emulator_.plug(kKey, kProductId, "enrolled"); }
  KeyEmulator emulator_;
  bool plugged_ = false;
};

// One reading; the number of certificates read, or -1.
int ReadCertificates(const DeviceDescription& enumerated) {
  DeviceDescription description = enumerated;
  Handle device;
  if (T_OpenDevice(description, device) != UKEY_OK) return -1;
  int read = 0;
  DeviceInfo info;
  std::vector<ContainerInfo> containers;
  if (T_GetInfo(device, info) == UKEY_OK && T_EnumContainer(device, containers) == UKEY_OK) {
    for (const ContainerInfo& container : containers) {
      UKeyObjectAttributeContainer attributes(1);
      attributes.getItem(0)->id = kCertificateAttribute;
      UKeyPin pin;
      if (T_ReadObjAttribute(device, container.firstKey, attributes, pin) == UKEY_OK &&
          !attributes.getItem(0)->value.isEmpty())
        ++read;
    }
  }
  T_CloseDevice(device);
  return read;
}

void BM_CertificateReading(benchmark::State& state) {
  EnrolledKey& key = EnrolledKey::Get();
  if (!key.ok()) {
    state.SkipWithError("the key emulator did not start");
    return;
  }
  const DeviceDescription enumerated = key.enumerated();
  key.emulator().clearLog();
  long rounds = 0;
  for (auto _ : state) {
    if (ReadCertificates(enumerated) != 2) {
      state.SkipWithError("a round did not read both certificates");
      return;
    }
    ++rounds;
  }
  const double commands = static_cast<double>(key.emulator().log(kKey, "cmd").size());
  const double exchanges = static_cast<double>(key.emulator().log(kKey, "raw").size());
  state.counters["cmds_per_round"] = commands / static_cast<double>(rounds);
  state.counters["exchanges_per_round"] = exchanges / static_cast<double>(rounds);
}
BENCHMARK(BM_CertificateReading)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
