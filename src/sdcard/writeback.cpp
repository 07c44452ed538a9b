/*
 * Runs a sync function on a thread of its own and tracks the work with two counters under one
 * mutex. A request raises `requested`; after each sync the worker moves `synced` up to the request
 * count it read beforehand, so equal counters mean that nothing is owed. One condition variable
 * serves both directions, new requests to the worker and finished syncs to the waiters.
 */
#include "sdcard/writeback.hpp"

#include <pthread.h>

#include <system_error>

#include "base/log.hpp"

namespace korvale::sdcard {

namespace {
constexpr std::string_view kTarget = "sdcard::writeback";
}

Result<std::unique_ptr<WriteBack>> WriteBack::start(SyncFn sync) {
    std::unique_ptr<WriteBack> wb(new WriteBack());
    wb->shared_ = std::make_shared<Shared>();
    try {
        wb->thread_ = std::thread(&WriteBack::worker, wb->shared_, std::move(sync));
    } catch (const std::system_error& e) {
        return Error(e.code().message());
    }
    return wb;
}

void WriteBack::worker(std::shared_ptr<Shared> shared, SyncFn sync) {
    pthread_setname_np(pthread_self(), "sd-writeback");
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->shutdown || shared->requested != shared->synced; });
        if (shared->requested == shared->synced) return;  // shut down with nothing owed
        // Read before unlocking, because a sync may miss data written while it runs. If
        // `requested` goes from 3 to 5 meanwhile, `synced` becomes 3 and one more sync follows.
        const uint64_t target = shared->requested;
        // The sync runs unlocked so that the emulation thread's requests and polls
        // never wait for the disk.
        lock.unlock();
        Status st = sync();
        if (!st) logging::warn(kTarget, "[sdcard] sync_data failed: {}", st.error().to_string());
        lock.lock();
        if (!st && !shared->failure) shared->failure = st.error();
        // Advances after a failure too; otherwise the loop would retry without end and waiters
        // would hang.
        shared->synced = target;
        shared->changed.notify_all();
    }
}

WriteBack::~WriteBack() {
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        shared_->shutdown = true;
        shared_->changed.notify_all();
    }
    // Not joinable when start() could not create the thread.
    if (thread_.joinable()) thread_.join();
}

void WriteBack::request() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->requested;
    // Waiters share this condition variable, so waking just one thread could miss the worker.
    shared_->changed.notify_all();
}

bool WriteBack::pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->synced < shared_->requested;
}

Status WriteBack::wait_synced() const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->synced >= shared_->requested; });
    if (shared_->failure) return *shared_->failure;
    return ok();
}

std::optional<Error> WriteBack::failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
}

}  // namespace korvale::sdcard
