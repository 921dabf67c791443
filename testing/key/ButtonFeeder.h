#ifndef TUVK_TEST_BUTTONFEEDER_H
#define TUVK_TEST_BUTTONFEEDER_H

// The user at an emulated key's button: sets each value in turn once the key
// has used the one before (a press serves one waiting operation), so one
// flow can meet the button more than once. Bounded: gives up after 20 s.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KeyEmulatorFixture.h"

class ButtonFeeder {
 public:
  ButtonFeeder(KeyEmulator& emulator, std::string name, std::vector<KeyButton> values)
      : thread_([this, &emulator, name, values] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          for (KeyButton value : values) {
            if (!emulator.button(name, value)) return;
            while (!stop_ && std::chrono::steady_clock::now() < deadline && emulator.state(name).button() != "none")
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~ButtonFeeder() {
    stop_ = true;
    thread_.join();
  }
  ButtonFeeder(const ButtonFeeder&) = delete;
  ButtonFeeder& operator=(const ButtonFeeder&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

#endif
