// The write-back thread of a writable raw image: makes the file durable on request
// without stalling the emulation thread. Requests made while the thread is idle are
// served by one sync; requests made during a sync cause exactly one more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.hpp"

namespace korvale::sdcard {

// Makes the image durable; the real one is the file's sync_data, tests inject their own.
using SyncFn = std::function<Status()>;

class WriteBack {
public:
    // Starts the thread "sd-writeback", which runs `sync` for the requests. Fails only
    // when the system refuses a thread.
    static Result<std::unique_ptr<WriteBack>> start(SyncFn sync);

    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    // Serves a request still owed, then ends and joins the thread.
    ~WriteBack();

    // Asks for one more sync and returns at once.
    void request();
    // A requested sync has not finished yet.
    bool pending() const;
    // Waits until every requested sync has finished; gives the first sync failure
    // ever met, since the data it covered may never have reached the disk.
    Status wait_synced() const;
    // The first sync failure, if any.
    std::optional<Error> failure() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        uint64_t requested = 0;
        uint64_t synced = 0;  // the highest `requested` that a finished sync covers
        bool shutdown = false;
        std::optional<Error> failure;
    };

    WriteBack() = default;
    static void worker(std::shared_ptr<Shared> shared, SyncFn sync);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace korvale::sdcard
