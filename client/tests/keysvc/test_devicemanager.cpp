// USB-key plug watch on a made-up device tree: the program runs under
// umockdev's preload (testing/key/umockdev-run.sh), so libudev's enumeration
// and monitor meet the testbed's USB devices and uevents.
#include <gtest/gtest.h>
#include <poll.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceManager.h"

namespace {

using namespace std::chrono_literals;

CUSBKey Model(const char* product, const char* vid, const char* pid) {
    CUSBKey key;
    key.m_strProduct = product;
    key.m_strVID = vid;
    key.m_strPID = pid;
    return key;
}

// Ends work left running on another thread on every way out of a test: its
// future waits for it on destruction (or on being assigned another), so a
// failed assertion that left it running would hang the test until its time
// limit instead of naming the assertion. `wake` asks it to end.
template <typename T>
class Ender {
public:
    Ender(std::future<T>& work, std::function<void()> wake, const char* what)
        : work_(work), wake_(std::move(wake)), what_(what) {}
    ~Ender() {
        if (End()) return;
        ADD_FAILURE() << what_ << " did not end when asked to";
        // Its future would wait for it forever.
        fflush(stdout);
        _exit(1);
    }
    // Asks it to end until it has (5 s at most).
    bool End() {
        for (int i = 0; i < 100; ++i) {
            if (!work_.valid()) return true;
            wake_();
            if (work_.wait_for(50ms) == std::future_status::ready) return true;
        }
        return false;
    }

private:
    std::future<T>& work_;
    std::function<void()> wake_;
    const char* what_;
};

class DeviceWatch : public testing::Test {
protected:
    void SetUp() override {
        bed_ = umockdev_testbed_new();
        // Without umockdev's preload library the watch would see this machine.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under testing/key/umockdev-run.sh";
        Rewatch();
    }

    // A fresh manager, whose monitor (made after the testbed, so that it
    // listens to it) has none of the "add" events that adding devices sent.
    void Rewatch() {
        manager_.reset(new CDeviceManager());
        manager_->m_Bank.m_vectorUSBkey = {Model("HXKey", "1677", "7007"),
                                           Model("TwelveChars1", "1677", "7009"),
                                           Model("LowerCase", "1677", "700b")};
        manager_->InitializeUKEYInfo();
    }
    void TearDown() override {
        manager_.reset();
        if (bed_ != nullptr) g_object_unref(bed_);
    }

    // A USB device with a node, as a key sits in sysfs; returns its sysfs path.
    std::string AddUsbDevice(const std::string& name, const char* vid, const char* pid) {
        const std::string node = "/dev/bus/usb/001/" + name;
        gchar* path = umockdev_testbed_add_device(bed_, "usb", ("1-" + name).c_str(), nullptr, "idVendor", vid,
                                                  "idProduct", pid, nullptr, "DEVTYPE", "usb_device", "DEVNAME",
                                                  node.c_str(), nullptr);
        EXPECT_NE(path, nullptr);
        const std::string syspath = path != nullptr ? path : "";
        g_free(path);
        return syspath;
    }

    // An interface of a device: no node.
    std::string AddInterface(const std::string& parent, const std::string& name) {
        gchar* path = umockdev_testbed_add_device(bed_, "usb", name.c_str(), parent.c_str(), "bInterfaceClass", "08",
                                                  nullptr, "DEVTYPE", "usb_interface", nullptr);
        const std::string syspath = path != nullptr ? path : "";
        g_free(path);
        return syspath;
    }

    // Starts a wait on another thread.
    std::future<int> StartWait(DEV_MSG& msg) {
        memset(&msg, 0, sizeof(msg));
        return std::async(std::launch::async, [this, &msg] { return manager_->WaitKeyEvent(msg); });
    }

    // Sends one uevent (the monitor keeps it until the wait reads it); the
    // wait's answer, or -1 after the time limit.
    int Deliver(std::future<int>& wait, const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(bed_, syspath.c_str(), action);
        return wait.wait_for(10s) == std::future_status::ready ? wait.get() : -1;
    }

    UMockdevTestbed* bed_ = nullptr;
    std::unique_ptr<CDeviceManager> manager_;
};

TEST_F(DeviceWatch, ListsKnownKeysOnly) {
    AddUsbDevice("002", "1677", "7007");
    AddUsbDevice("003", "1677", "7008");  // known vendor, other product
    AddUsbDevice("004", "1677", "700b");  // the bank list's "700b" is never matched
    AddUsbDevice("005", "1677", "7007");
    AddUsbDevice("006", "1677", "7009");
    std::vector<DEV_MSG> keys;
    ASSERT_EQ(manager_->GetValidKeyEx(keys), 3);
    std::vector<std::string> nodes;
    for (const DEV_MSG& key : keys) nodes.push_back(key.zsDevPath);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/bus/usb/001/002", "/dev/bus/usb/001/005",
                                               "/dev/bus/usb/001/006"}));
    for (const DEV_MSG& key : keys) {
        const bool twelve = std::string(key.zsDevPath) == "/dev/bus/usb/001/006";
        EXPECT_STREQ(key.szKeyType, twelve ? "TwelveChar" : "HXKey");
        EXPECT_STREQ(key.szVid, "1677");
        EXPECT_STREQ(key.szPid, twelve ? "7009" : "7007");
    }
    EXPECT_EQ(manager_->GetInUkeySize(), 3);
}

TEST_F(DeviceWatch, PlugAndUnplug) {
    const std::string key = AddUsbDevice("002", "1677", "7007");
    const std::string usbInterface = AddInterface(key, "1-002:1.0");
    Rewatch();
    DEV_MSG msg;
    auto wait = StartWait(msg);
    ASSERT_EQ(Deliver(wait, key, "add"), CDeviceManager::kEventPlugged);
    EXPECT_STREQ(msg.zsDevPath, "/dev/bus/usb/001/002");
    EXPECT_STREQ(msg.szKeyType, "HXKey");
    EXPECT_STREQ(msg.szVid, "1677");
    EXPECT_STREQ(msg.szPid, "7007");
    // The wait does not list the key; the caller does, once.
    EXPECT_EQ(manager_->GetInUkeySize(), 0);
    manager_->AddTokenName(msg);
    manager_->AddTokenName(msg);
    EXPECT_EQ(manager_->GetInUkeySize(), 1);
    EXPECT_TRUE(manager_->IsTokennameExisted(msg));

    // The interface's remove event has no node.
    wait = StartWait(msg);
    EXPECT_EQ(Deliver(wait, usbInterface, "remove"), CDeviceManager::kEventNone);
    wait = StartWait(msg);
    ASSERT_EQ(Deliver(wait, key, "remove"), CDeviceManager::kEventPulled);
    EXPECT_STREQ(msg.zsDevPath, "/dev/bus/usb/001/002");
    EXPECT_STREQ(msg.szKeyType, "HXKey");
    EXPECT_EQ(manager_->GetInUkeySize(), 1);
    manager_->DeleteTokenName(msg);
    EXPECT_EQ(manager_->GetInUkeySize(), 0);

    // Pulled out again, no longer listed.
    wait = StartWait(msg);
    EXPECT_EQ(Deliver(wait, key, "remove"), CDeviceManager::kEventNone);
}

TEST_F(DeviceWatch, PlugsThatAreNoKnownKey) {
    struct Case {
        const char* name;
        const char* vid;
        const char* pid;
    };
    const Case cases[] = {{"010", "1677", "7008"}, {"011", "1677", "700b"}, {"012", "1234", "7007"}};
    std::vector<std::string> devices;
    for (const Case& c : cases) devices.push_back(AddUsbDevice(c.name, c.vid, c.pid));
    Rewatch();
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        DEV_MSG msg;
        auto wait = StartWait(msg);
        EXPECT_EQ(Deliver(wait, device, "add"), CDeviceManager::kEventNone);
    }
}

TEST_F(DeviceWatch, QuitListenWakesOnlyARunningWait) {
    const std::string key = AddUsbDevice("002", "1677", "7007");
    Rewatch();
    // A wait that QuitListen left running ends on the key's plug.
    auto plugOrQuit = [&] {
        manager_->QuitListen();
        umockdev_testbed_uevent(bed_, key.c_str(), "add");
    };
    DEV_MSG msg;
    {
        auto wait = StartWait(msg);
        Ender<int> ender(wait, plugOrQuit, "the wait");
        int answer = -1;
        for (int i = 0; i < 100 && answer < 0; ++i) {
            manager_->QuitListen();
            if (wait.wait_for(50ms) == std::future_status::ready) answer = wait.get();
        }
        EXPECT_EQ(answer, CDeviceManager::kEventQuit) << "QuitListen did not wake the running wait";
    }

    // Without a wait, QuitListen leaves nothing for the next one.
    manager_->QuitListen();
    manager_->QuitListen();
    auto wait = StartWait(msg);
    Ender<int> ender(wait, plugOrQuit, "the wait");
    EXPECT_EQ(wait.wait_for(500ms), std::future_status::timeout);
    EXPECT_EQ(Deliver(wait, key, "add"), CDeviceManager::kEventPlugged);
}

// The stand-alone watch loop keeps the list itself: known keys plugged in
// are listed once, pulled ones go, other devices (a key's interface among
// them) change nothing; QuitListen ends it. The loop handles events in the
// order they came, so a later event's effect shows that the ones before it
// were handled.
TEST_F(DeviceWatch, DeviceThreadKeepsTheListUntilQuit) {
    const std::string key = AddUsbDevice("002", "1677", "7007");
    const std::string usbInterface = AddInterface(key, "1-002:1.0");
    const std::string other = AddUsbDevice("003", "1677", "7008");
    const std::string second = AddUsbDevice("004", "1677", "7009");
    const std::string third = AddUsbDevice("005", "1677", "7007");
    Rewatch();
    auto loop = std::async(std::launch::async, [this] { return CDeviceManager::DeviceThread(manager_.get()); });
    Ender<void*> quitter(loop, [this] { manager_->QuitListen(); }, "the watch loop");
    // The manager's own monitor (the one WaitKeyEvent reads) hears every
    // event too, but nothing reads it while the loop runs, and umockdev
    // aborts once a listener holds 10 unread events: each send empties it.
    auto send = [&](const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(bed_, syspath.c_str(), action);
        pollfd own{udev_monitor_get_fd(manager_->m_pmonitor), POLLIN, 0};
        while (poll(&own, 1, 0) == 1) {
            udev_device* heard = udev_monitor_receive_device(manager_->m_pmonitor);
            if (heard == nullptr) break;
            udev_device_unref(heard);
        }
    };
    // Waits until the list has the wanted size.
    auto listed = [&](int size) {
        for (int i = 0; i < 100 && manager_->GetInUkeySize() != size; ++i) std::this_thread::sleep_for(100ms);
        return manager_->GetInUkeySize() == size;
    };
    // The loop's monitor hears only what comes after it was made: the first
    // plug is sent again until the loop lists it; from then on each event is
    // sent once.
    bool first = false;
    for (int i = 0; i < 40 && !first; ++i) {
        send(key, "add");
        std::this_thread::sleep_for(250ms);
        first = manager_->GetInUkeySize() == 1;
    }
    ASSERT_TRUE(first);
    send(other, "add");
    send(usbInterface, "add");
    send(second, "add");
    ASSERT_TRUE(listed(2));
    DEV_MSG msg{};
    snprintf(msg.zsDevPath, sizeof(msg.zsDevPath), "%s", "/dev/bus/usb/001/002");
    EXPECT_TRUE(manager_->IsTokennameExisted(msg));
    snprintf(msg.zsDevPath, sizeof(msg.zsDevPath), "%s", "/dev/bus/usb/001/003");
    EXPECT_FALSE(manager_->IsTokennameExisted(msg));

    // The interface goes first, as on a real unplug: its key stays listed
    // until the key's own removal.
    send(usbInterface, "remove");
    send(third, "add");
    ASSERT_TRUE(listed(3)) << "the interface's removal dropped its key, or the later plug was not listed";
    snprintf(msg.zsDevPath, sizeof(msg.zsDevPath), "%s", "/dev/bus/usb/001/002");
    EXPECT_TRUE(manager_->IsTokennameExisted(msg));
    send(key, "remove");
    ASSERT_TRUE(listed(2));
    EXPECT_FALSE(manager_->IsTokennameExisted(msg));
    for (const char* node : {"/dev/bus/usb/001/004", "/dev/bus/usb/001/005"}) {
        snprintf(msg.zsDevPath, sizeof(msg.zsDevPath), "%s", node);
        EXPECT_TRUE(manager_->IsTokennameExisted(msg)) << node;
    }

    ASSERT_TRUE(quitter.End());
    EXPECT_EQ(loop.get(), nullptr);
    // Its monitor is gone with it: a wait afterwards works as before.
    DEV_MSG plugged;
    auto wait = StartWait(plugged);
    EXPECT_EQ(Deliver(wait, key, "add"), CDeviceManager::kEventPlugged);
}

TEST(DeviceWatchModels, InitializePrintsTheNumberOfModels) {
    CDeviceManager manager;
    manager.m_Bank.m_vectorUSBkey = {Model("A", "1677", "7007"), Model("B", "1677", "700B")};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(manager.InitializeUKEYInfo());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "InitializeUKEYInfo:初始化成功：2\n");
    ASSERT_EQ(manager.m_vecUkeyInfo.size(), 2u);
    EXPECT_STREQ(manager.m_vecUkeyInfo[1].pszPID, "700B");
}

}  // namespace
