#pragma once
// The change counter: every change of what the dashboard shows bumps it and wakes
// every waiter at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorla {

class ChangeCounter {
public:
    // A one-shot broadcast signal, fired at the next change.
    class Signal {
    public:
        // Waits until fired or until `limit` passes; true when fired.
        bool waitFor(std::chrono::milliseconds limit);
        bool fired() const;

    private:
        friend class ChangeCounter;
        void fire();
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        bool fired_ = false;
    };

    ChangeCounter() : inventoryChanged_(std::make_shared<Signal>()) {}

    // notifyGUIInventoryChange: records one change and wakes all waiters.
    void notifyGUIInventoryChange();

    // guiInventorySeq: the number of changes since start.
    std::uint64_t guiInventorySeq() const;

    // The counter and the current signal, read together: a change after this read
    // fires exactly the signal returned.
    std::pair<std::uint64_t, std::shared_ptr<Signal>> snapshot() const;

private:
    mutable std::mutex inventoryLock_;
    std::uint64_t inventorySeq_ = 0;
    std::shared_ptr<Signal> inventoryChanged_;
};

}  // namespace vorla
