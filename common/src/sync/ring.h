#pragma once
// A first-in first-out queue over one vector that it reuses. Unlike std::deque, which frees and
// allocates blocks as it cycles, it allocates nothing once it has grown to its working size: the
// speaker's device callback must not allocate, and a steady stream of messages through a channel
// should not either. Taken items are moved out and their slots keep the moved-from values.
#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

template <class T>
class Ring {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return slots_.size(); }

  void reserve(std::size_t count) {
    if (count > slots_.size()) regrow(count);
  }

  void push_back(T item) {
    if (size_ == slots_.size()) regrow(std::max<std::size_t>(8, 2 * slots_.size()));
    slots_[(head_ + size_) % slots_.size()] = std::move(item);
    ++size_;
  }

  void push_back(std::span<const T> items) {
    if (items.empty()) return;
    if (size_ + items.size() > slots_.size()) regrow(std::max(size_ + items.size(), 2 * slots_.size()));
    std::size_t tail = (head_ + size_) % slots_.size();
    for (const T& item : items) {
      slots_[tail] = item;
      if (++tail == slots_.size()) tail = 0;
    }
    size_ += items.size();
  }

  // Only on a ring that is not empty.
  T pop_front() {
    T item = std::move(slots_[head_]);
    if (++head_ == slots_.size()) head_ = 0;
    --size_;
    return item;
  }

  void drop_front(std::size_t count) {
    count = std::min(count, size_);
    if (count == 0) return;
    head_ = (head_ + count) % slots_.size();
    size_ -= count;
  }

  // Keeps the storage for the next use.
  void clear() {
    head_ = 0;
    size_ = 0;
  }

  void swap(Ring& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  void regrow(std::size_t count) {
    std::vector<T> grown(count);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(grown);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};
