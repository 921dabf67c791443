/*
 * Simulates plugging and pulling by keeping one list of keys and deriving the SKF description from
 * it. A change to the list is described anew before the testbed announces it, so a listener that
 * reads the keys on the event already finds the new state.
 */
#include "PluggedKeys.h"

#include <gtest/gtest.h>

PluggedKeys::PluggedKeys(const std::string& dir) : dir_(dir) {
    bed_ = umockdev_testbed_new();
    Describe();
}

PluggedKeys::~PluggedKeys() {
    // Descriptions go in the reverse order of their making, so the first one's environment setting
    // is the last undone.
    current_.reset();
    first_.reset();
    if (bed_ != nullptr) g_object_unref(bed_);
}

bool PluggedKeys::InMockEnvironment() const { return umockdev_in_mock_environment(); }

void PluggedKeys::Describe() {
    std::vector<SkfKey> keys;
    for (const Key& key : keys_) {
        SkfKey skf{"KEY-" + key.number, {{"APP", {{"C1", key.signDer, ""}}}}, true};
        keys.push_back(skf);
    }
    // Building a description also empties the counter file, which is why Loads starts again at
    // zero.
    auto next = std::make_unique<SkfDoubleConfig>(dir_, keys, 2, delayMs_);
    if (first_ == nullptr)
        first_ = std::move(next);
    else
        current_ = std::move(next);
}

void PluggedKeys::Plug(const std::string& number, const char* vid, const char* pid, const std::string& signDer) {
    const std::string node = "/dev/bus/usb/001/" + number;
    // The SKF library knows the key before the watch hears of it.
    keys_.push_back({number, "", signDer});
    Describe();
    gchar* path = umockdev_testbed_add_device(bed_, "usb", ("1-" + number).c_str(), nullptr, "idVendor", vid,
                                              "idProduct", pid, nullptr, "DEVTYPE", "usb_device", "DEVNAME",
                                              node.c_str(), nullptr);
    ASSERT_NE(path, nullptr);
    // The path is needed later by Pull to address the device; the returned string belongs to the
    // caller, so it is copied and freed.
    keys_.back().syspath = path;
    g_free(path);
}

void PluggedKeys::Pull(const std::string& number) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->number != number) continue;
        // Listing the keys must not find it once its removal is announced.
        umockdev_testbed_set_attribute(bed_, it->syspath.c_str(), "idVendor", "0000");
        // Copied because erasing the entry destroys the string that the two testbed calls below
        // still need.
        const std::string syspath = it->syspath;
        keys_.erase(it);
        Describe();
        umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(bed_, syspath.c_str());
        return;
    }
    ADD_FAILURE() << "no key " << number;
}

void PluggedKeys::SetDelayMs(int delayMs) {
    delayMs_ = delayMs;
    Describe();
}

int PluggedKeys::Loads() const { return (current_ != nullptr ? current_ : first_)->Loads(); }
