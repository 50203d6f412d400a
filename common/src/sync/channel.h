#pragma once
// Multi-producer, single-consumer queues between threads. Copies of a Sender are producers of one
// queue: the queue counts as closed for the receiver once every copy is gone. When the Receiver is
// gone the queue is broken: every send fails and the messages still waiting are dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sync/ring.h"

namespace channel {

enum class RecvError {
  Empty,   // nothing waiting (or nothing arrived in time), producers remain
  Closed,  // nothing waiting and no producer left
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity = 0);

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  // Slots that take any movable value; the ring reuses them, so passing values allocates nothing.
  Ring<std::optional<T>> items;
  std::size_t capacity;  // 0: unbounded
  std::size_t producers = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;  // a sender of no queue: every send fails
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->producers;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues value, blocking while a bounded queue is full. False when the receiver is gone (the
  // value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->capacity > 0) {
      state_->not_full.wait(
          lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    }
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::optional<T>(std::move(value)));
    lock.unlock();
    state_->not_empty.notify_one();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->producers == 0;
    }
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Waits up to timeout for a value.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait_for(lock, timeout, [&] { return ready(); });
    return take(lock);
  }

  // Waits for a value; only Closed comes back as an error.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return ready(); });
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  bool ready() const { return !state_->items.empty() || state_->producers == 0; }

  std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) {
      return std::unexpected(state_->producers == 0 ? RecvError::Closed : RecvError::Empty);
    }
    T value = std::move(*state_->items.pop_front());
    lock.unlock();
    state_->not_full.notify_one();
    return value;
  }

  void release() {
    if (!state_) return;
    Ring<std::optional<T>> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    // Wakes senders blocked on a full queue: they fail now.
    state_->not_full.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// capacity 0 makes an unbounded queue; otherwise send blocks while capacity values wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace channel
