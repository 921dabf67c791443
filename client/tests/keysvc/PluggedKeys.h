// USB keys plugged in and pulled out for the key-state tests: each key is a
// USB device of umockdev's testbed (for the plug watch) and a key of the
// test SKF library's description (for the certificate reading), so the two
// always agree. The program runs under testing/key/umockdev-run.sh; processes
// it starts afterwards (WebKit's web processes) inherit the testbed.
#ifndef CLIENT_TESTS_PLUGGED_KEYS_H
#define CLIENT_TESTS_PLUGGED_KEYS_H

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "SkfDoubleConfig.h"

class PluggedKeys {
public:
    // The SKF description lives in `dir`; no key is plugged in.
    explicit PluggedKeys(const std::string& dir);
    ~PluggedKeys();
    PluggedKeys(const PluggedKeys&) = delete;
    PluggedKeys& operator=(const PluggedKeys&) = delete;

    bool InMockEnvironment() const;

    // Device `number` (three digits, its node /dev/bus/usb/001/<number>) with
    // the ids, holding one application "APP" with one container whose
    // signing certificate is `signDer` ("" for none). A plug watch that
    // listens hears of it (the testbed announces every device it adds).
    void Plug(const std::string& number, const char* vid, const char* pid, const std::string& signDer);
    // The key is no known model any more, the watch hears it go, and it
    // leaves the testbed and the SKF description.
    void Pull(const std::string& number);
    // SKF_EnumDev sleeps this long from the next load of the library on.
    void SetDelayMs(int delayMs);

    // Loads of the SKF library since the last change of keys or delay.
    int Loads() const;

private:
    struct Key {
        std::string number;
        std::string syspath;
        std::string signDer;
    };
    void Describe();

    std::string dir_;
    UMockdevTestbed* bed_ = nullptr;
    std::vector<Key> keys_;
    int delayMs_ = 0;
    // The first description names the file for the whole run; later ones
    // rewrite it.
    std::unique_ptr<SkfDoubleConfig> first_;
    std::unique_ptr<SkfDoubleConfig> current_;
};

#endif
