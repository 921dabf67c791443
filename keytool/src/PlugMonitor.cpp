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
// The longest an arrival keeps the next one waiting: settling and its five
// tries.
constexpr int kArrivalBoundMs = kSettleMs * (1 + kRefreshTries);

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

PlugMonitor::PlugMonitor(Target target)
    : target_(std::move(target)), follower_([this] { FollowArrivals(); }), thread_([this] { Run(); }) {}

PlugMonitor::~PlugMonitor() {
  stop_.Raise();
  {
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    stopping_ = true;
  }
  arrivalsWake_.notify_all();
  {
    // libusb_handle_events_completed would otherwise wait up to a minute.
    std::lock_guard<std::mutex> lock(contextMutex_);
    if (context_) libusb_interrupt_event_handler(context_);
  }
  thread_.join();
  follower_.join();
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
  // Followed on the arrivals' thread, so that a key leaving meanwhile is
  // heard at once, whatever holds the window's refreshes back.
  {
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    arrived_.push_back(productId);
  }
  arrivalsWake_.notify_all();
}

void PlugMonitor::FollowArrivals() {
  // Arrivals whose refresh was still held back at their bound, oldest first.
  std::deque<Arrival> waiting;
  for (;;) {
    bool fresh = false;
    Arrival next;
    {
      std::unique_lock<std::mutex> lock(arrivalsMutex_);
      auto ready = [this] { return stopping_ || !arrived_.empty(); };
      if (waiting.empty())
        arrivalsWake_.wait(lock, ready);
      else
        arrivalsWake_.wait_for(lock, std::chrono::milliseconds(kHeldBackPollMs), ready);
      if (stopping_) return;
      if (!arrived_.empty()) {
        fresh = true;
        next.productId = arrived_.front();
        arrived_.pop_front();
      }
    }
    // Those whose held refresh has run go on first, in order, each with
    // the time its remaining tries take.
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (!RefreshRan(*it)) {
        ++it;
        continue;
      }
      const auto bound = Clock::now() + std::chrono::milliseconds(kSettleMs * it->triesLeft);
      if (!RunTries(*it, bound)) {
        ++it;
        continue;
      }
      if (stop_.raised()) return;
      it = waiting.erase(it);
    }
    if (!fresh) continue;
    const auto bound = Clock::now() + std::chrono::milliseconds(kArrivalBoundMs);
    if (!Settle(next)) return;
    if (!RunTries(next, bound)) waiting.push_back(next);
    if (stop_.raised()) return;
  }
}

bool PlugMonitor::Settle(Arrival& arrival) {
  // The key shows in the list only once it opens: wait for it, and refresh
  // until the count changes.
  if (!stop_.SleepFor(kSettleMs)) return false;
  arrival.before = target_.keyCount();
  arrival.triesLeft = kRefreshTries;
  return true;
}

bool PlugMonitor::RefreshRan(const Arrival& arrival) {
  return !target_.refreshesDone || target_.refreshesDone() != arrival.doneAtAsk;
}

bool PlugMonitor::RunTries(Arrival& arrival, Clock::time_point bound) {
  while (arrival.triesLeft > 0) {
    if (!arrival.asked) {
      arrival.doneAtAsk = target_.refreshesDone ? target_.refreshesDone() : 0;
      arrival.asked = true;
      Invoke("RefreshDev");
      if (!stop_.SleepFor(kSettleMs)) return true;
    }
    // Held back by an open dialog or a PIN worker, the refresh runs when
    // they end; until then the key cannot have shown.
    while (!RefreshRan(arrival)) {
      if (Clock::now() >= bound) return false;
      if (!stop_.SleepFor(kHeldBackPollMs)) return true;
    }
    arrival.asked = false;
    --arrival.triesLeft;
    if (target_.keyCount() != arrival.before) {
      if (arrival.productId == kEnterpriseKeyProductId) {
        target_.startClient();
        Invoke("openwebpage");
      }
      return true;
    }
  }
  return true;
}

void PlugMonitor::Left() {
  if (stop_.raised()) return;
  // Whichever key left, no PIN stays cached for the next one.
  remove_pin_cache();
  Invoke("RefreshDev");
}
