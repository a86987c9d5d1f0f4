/*
 * Keeps a sequence number and a one-shot Signal under one lock; each change replaces the signal,
 * so a waiter holding an earlier snapshot wakes exactly once.
 */
#include "frame/change_counter.h"

namespace vorla {

bool ChangeCounter::Signal::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return fired_; });
}

bool ChangeCounter::Signal::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void ChangeCounter::Signal::fire() {
    {
        std::lock_guard lock(mutex_);
        fired_ = true;
    }
    cv_.notify_all();
}

void ChangeCounter::notifyGUIInventoryChange() {
    std::lock_guard lock(inventoryLock_);
    // The new signal is installed before the old one fires, so a snapshot taken after this change
    // waits for the next one.
    auto fired = std::move(inventoryChanged_);
    ++inventorySeq_;
    inventoryChanged_ = std::make_shared<Signal>();
    fired->fire();
}

std::uint64_t ChangeCounter::guiInventorySeq() const {
    std::lock_guard lock(inventoryLock_);
    return inventorySeq_;
}

std::pair<std::uint64_t, std::shared_ptr<ChangeCounter::Signal>> ChangeCounter::snapshot() const {
    std::lock_guard lock(inventoryLock_);
    return {inventorySeq_, inventoryChanged_};
}

}  // namespace vorla
