#pragma once
// A process runner that starts nothing: it records every child the code asks for
// (program, arguments, appended environment) and answers with canned results.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace vorla::test {

class FakeRunner : public platform::ProcessRunner {
public:
    struct Call {
        platform::ChildSpec spec;
        bool spawned = false;  // spawn (fire and forget) rather than run
        // The value of an appended environment entry, or "" when absent.
        std::string env(const std::string& name) const {
            for (const auto& [k, v] : spec.extraEnv)
                if (k == name) return v;
            return {};
        }
    };

    // Answer for run(); the default answers a started child with exit code 0.
    std::function<platform::ChildResult(const platform::ChildSpec&)> answer;
    // Error for spawn(); empty: success.
    std::string spawnError;

    platform::ChildResult run(const platform::ChildSpec& spec) override {
        record(spec, false);
        if (!queued_.empty()) {
            std::lock_guard lock(mutex_);
            auto r = queued_.front();
            queued_.pop_front();
            return r;
        }
        if (answer) return answer(spec);
        platform::ChildResult r;
        r.started = true;
        r.exitCode = 0;
        return r;
    }

    Result<void> spawn(const platform::ChildSpec& spec) override {
        record(spec, true);
        if (!spawnError.empty()) return fail(spawnError);
        return {};
    }

    // Queues one answer for the next run().
    void queue(std::string output, long long exitCode = 0) {
        platform::ChildResult r;
        r.started = true;
        r.exitCode = exitCode;
        r.output = std::move(output);
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(r));
    }
    void queueNotStarted(std::string error) {
        platform::ChildResult r;
        r.startError = std::move(error);
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(r));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(const platform::ChildSpec& spec, bool spawned) {
        std::lock_guard lock(mutex_);
        calls_.push_back({spec, spawned});
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<platform::ChildResult> queued_;
};

}  // namespace vorla::test
