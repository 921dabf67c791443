#include "PlugMonitor.h"

#include <libusb.h>

#include <QMetaObject>
#include <QObject>

#include <vector>

#include "KeyShm.h"

namespace {

constexpr int kSettleMs = 1000;      // before the key count is noted, and between refreshes
constexpr int kRefreshTries = 5;
constexpr int kHeldBackPollMs = 200;
constexpr int kBetweenWaitsMs = 1000;

struct Registration {
  int productId;
  libusb_hotplug_event event;
};
const Registration kRegistrations[] = {
    {kEnterpriseKeyProductId, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED},
    {kEnterpriseKeyProductId, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT},
    {kDirectLinkKeyProductId, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED},
    {kDirectLinkKeyProductId, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT},
};

}  // namespace

PlugMonitor::PlugMonitor(Target target) : target_(std::move(target)), thread_([this] { Run(); }) {}

PlugMonitor::~PlugMonitor() {
  stop_.Raise();
  {
    // libusb_handle_events_completed would otherwise wait up to a minute.
    std::lock_guard<std::mutex> lock(contextMutex_);
    if (context_) libusb_interrupt_event_handler(context_);
  }
  thread_.join();
}

bool PlugMonitor::listening() {
  std::lock_guard<std::mutex> lock(contextMutex_);
  return listening_;
}

void PlugMonitor::Run() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return;
  {
    std::lock_guard<std::mutex> lock(contextMutex_);
    context_ = context;
  }
  auto callback = [](libusb_context*, libusb_device* device, libusb_hotplug_event event, void* data) -> int {
    auto* self = static_cast<PlugMonitor*>(data);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      libusb_device_descriptor descriptor{};
      libusb_get_device_descriptor(device, &descriptor);
      self->Arrived(descriptor.idProduct);
    } else {
      self->Left();
    }
    return 0;  // stay registered
  };
  std::vector<libusb_hotplug_callback_handle> handles;
  bool registered = true;
  for (const Registration& r : kRegistrations) {
    libusb_hotplug_callback_handle handle;
    if (libusb_hotplug_register_callback(context, r.event, LIBUSB_HOTPLUG_NO_FLAGS, kBankVendorId, r.productId,
                                         LIBUSB_HOTPLUG_MATCH_ANY, callback, this, &handle) != LIBUSB_SUCCESS) {
      registered = false;
      break;
    }
    handles.push_back(handle);
  }
  {
    std::lock_guard<std::mutex> lock(contextMutex_);
    listening_ = registered;
  }
  if (registered) {
    while (!stop_.raised()) {
      libusb_handle_events_completed(context, nullptr);
      if (!stop_.SleepFor(kBetweenWaitsMs)) break;
    }
  }
  for (libusb_hotplug_callback_handle handle : handles) libusb_hotplug_deregister_callback(context, handle);
  {
    std::lock_guard<std::mutex> lock(contextMutex_);
    context_ = nullptr;
    listening_ = false;
  }
  libusb_exit(context);
}

void PlugMonitor::Invoke(const char* slot) {
  QMetaObject::invokeMethod(target_.window, slot, Qt::QueuedConnection);
}

void PlugMonitor::Arrived(int productId) {
  // The key shows in the list only once it opens: wait for it, and refresh
  // until the count changes.
  if (!stop_.SleepFor(kSettleMs)) return;
  const int before = target_.keyCount();
  for (int i = 0; i < kRefreshTries; ++i) {
    const int done = target_.refreshesDone ? target_.refreshesDone() : 0;
    Invoke("RefreshDev");
    if (!stop_.SleepFor(kSettleMs)) return;
    // Held back by an open dialog or a PIN worker, the refresh runs when
    // they end; until then the key cannot have shown. Later plug events
    // wait meanwhile, and that refresh covers them too.
    while (target_.refreshesDone && target_.refreshesDone() == done) {
      if (!stop_.SleepFor(kHeldBackPollMs)) return;
    }
    if (target_.keyCount() != before) {
      if (productId == kEnterpriseKeyProductId) {
        target_.startClient();
        Invoke("openwebpage");
      }
      return;
    }
  }
}

void PlugMonitor::Left() {
  if (stop_.raised()) return;
  // Whichever key left, no PIN stays cached for the next one.
  remove_pin_cache();
  Invoke("RefreshDev");
}
