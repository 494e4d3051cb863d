#pragma once
// A channel with room for exactly one value: one sending end, one receiving end.
//
// The single send never waits. The receiver waits until a deadline for the
// value, and also wakes when the sender is dropped without sending. Once the
// receiver is gone, a send fails and the value is dropped in the sender.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvane::native_host {

template <class T>
class OneSlotChannel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> slot;
    bool sender_open = true;
    bool receiver_open = true;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { close(); }

    // Hands the value over; false, with the value dropped here, if the
    // receiver is gone or a value was sent already.
    bool send(T value) {
      if (!shared_) return false;
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->receiver_open && !shared_->slot) {
          shared_->slot.emplace(std::move(value));
          shared_->ready.notify_one();
          return true;
        }
      }
      return false;  // `value` is destroyed on this thread
    }

   private:
    friend class OneSlotChannel;
    explicit Sender(std::shared_ptr<Shared> shared) noexcept : shared_(std::move(shared)) {}
    void close() noexcept {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_open = false;
      }
      shared_->ready.notify_one();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() { close(); }

    // The value, or nothing when the deadline passed or the sender was
    // dropped without sending.
    template <class Clock, class Duration>
    std::optional<T> receive_until(const std::chrono::time_point<Clock, Duration>& deadline) {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait_until(lock, deadline, [&] { return shared_->slot.has_value() || !shared_->sender_open; });
      std::optional<T> value = std::move(shared_->slot);
      shared_->slot.reset();
      return value;
    }

   private:
    friend class OneSlotChannel;
    explicit Receiver(std::shared_ptr<Shared> shared) noexcept : shared_(std::move(shared)) {}
    void close() noexcept {
      if (!shared_) return;
      std::optional<T> unclaimed;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_open = false;
        unclaimed = std::move(shared_->slot);
        shared_->slot.reset();
      }
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> open() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace tolvane::native_host
