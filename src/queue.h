// The queue between two stages of batch mode: first in, first out, bounded, for any number of
// threads on either end. It is the only thing the stages share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename Item>
struct Queue {
    explicit Queue(std::size_t capacity) : capacity_{capacity == 0 ? 1 : capacity} {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds the item, waiting while the queue is full. False when the queue was closed, before or
    // while waiting: the item is dropped. `was_empty` tells whether a taker may be waiting for it.
    bool push(Item item, bool* was_empty = nullptr)
    {
        std::unique_lock lock{mutex_};
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        if (was_empty != nullptr) {
            *was_empty = items_.empty();
        }
        items_.push_back(std::move(item));
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // The next item, waiting for one while the queue is open; std::nullopt once it is closed
    // and empty.
    std::optional<Item> pop()
    {
        std::unique_lock lock{mutex_};
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take(lock);
    }

    // The same, waiting at most `wait`: std::nullopt also when nothing came in time.
    std::optional<Item> pop_for(std::chrono::milliseconds wait)
    {
        std::unique_lock lock{mutex_};
        ready_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
        return take(lock);
    }

    // The next item if there is one now.
    std::optional<Item> try_pop()
    {
        std::unique_lock lock{mutex_};
        return take(lock);
    }

    // How many items are inside now.
    std::size_t size() const
    {
        const std::lock_guard lock{mutex_};
        return items_.size();
    }

    // Closed, and every item taken: nothing will ever come out again.
    bool finished() const
    {
        const std::lock_guard lock{mutex_};
        return closed_ && items_.empty();
    }

    // No more items go in; those inside still come out.
    void close()
    {
        {
            const std::lock_guard lock{mutex_};
            closed_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
    }

    // Closed, and the items inside dropped.
    void abandon()
    {
        std::deque<Item> dropped;
        {
            const std::lock_guard lock{mutex_};
            closed_ = true;
            dropped.swap(items_);
        }
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::optional<Item> take(std::unique_lock<std::mutex>& lock)
    {
        if (items_.empty()) {
            return std::nullopt;
        }
        std::optional<Item> item{std::move(items_.front())};
        items_.pop_front();
        lock.unlock();
        room_.notify_one();
        return item;
    }

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Item> items_;
    bool closed_ = false;
};
