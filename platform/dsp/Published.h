// Hand-over of a value from control threads to a processing thread that must
// never wait and never allocate (the output thread).
//
// The control side builds a complete new value and publishes it. The
// processing side takes whatever value is current when its block starts and
// keeps using it until the block ends: it only loads a pointer. The value
// that was replaced is freed by the publisher, once no block can still be
// using it: each reader announces itself in a counter for the duration of its
// block, and the publisher, after the exchange, waits until the counter reads
// zero. That wait is at most one block long, and it is the control thread's,
// never the processing thread's.
//
// Memory order. Reader: counter increment, then pointer load. Publisher:
// pointer exchange, then counter load. All four are sequentially consistent,
// so they have one total order. If a reader loaded the old pointer, its load
// comes before the exchange in that order and its increment before the load;
// so the publisher's counter load, which comes after the exchange, sees the
// increment, and it cannot read zero before that reader's decrement. The
// decrement is a release and the publisher's counter loads acquire: all the
// reader did with the old value happens before the publisher frees it.
// Conversely, once the publisher has read zero, a reader that increments
// later loads the pointer later, after the exchange, and gets the new value.
//
// The publisher only waits while blocks overlap without a gap between them.
// The layer runs one block of a channel at a time (its output callback, or a
// data call under the channel's lock), so a gap follows every block.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tonmeld::audio {

template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(std::unique_ptr<T> initial) : current_(initial.release()) {}
  // No reader may be left by then.
  ~Published() { delete current_.load(std::memory_order_acquire); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Control side; publishers serialise among themselves. Returns once the
  // previous value is freed.
  void Publish(std::unique_ptr<T> next) {
    T* old = current_.exchange(next.release(), std::memory_order_seq_cst);
    WaitForReaders();
    delete old;
  }

  // Control side, from a publisher: the value it published last.
  const T* Current() const { return current_.load(std::memory_order_relaxed); }

  // Processing side: the value current when it was made, valid while it lives.
  class Reader {
   public:
    explicit Reader(const Published& source) noexcept : readers_(source.readers_) {
      readers_.fetch_add(1, std::memory_order_seq_cst);
      value_ = source.current_.load(std::memory_order_seq_cst);
    }
    ~Reader() { readers_.fetch_sub(1, std::memory_order_release); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    T* get() const noexcept { return value_; }
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }

   private:
    std::atomic<unsigned>& readers_;
    T* value_;
  };

 private:
  void WaitForReaders() const {
    // A block lasts microseconds to a few milliseconds: yield first, then
    // sleep in short steps so that a long one costs no processor time.
    for (int round = 0; readers_.load(std::memory_order_seq_cst) != 0; ++round) {
      if (round < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  std::atomic<T*> current_{nullptr};
  mutable std::atomic<unsigned> readers_{0};
};

}  // namespace tonmeld::audio
