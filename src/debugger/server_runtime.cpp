/*
 * Runs an event loop on its own thread and lets other threads post work to it through a gate that
 * both sides share. The gate outlives the runtime, so a late post finds no context and is dropped.
 */
#include "debugger/server_runtime.hpp"

#include <mutex>
#include <thread>

#include <asio.hpp>

namespace korvale::debugger {
namespace {

struct PostGate {
    std::mutex mutex;
    asio::io_context* context = nullptr;  // none once the runtime is stopping
};

}  // namespace

struct ServerRuntime::Impl {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::shared_ptr<PostGate> gate = std::make_shared<PostGate>();
    std::thread thread;
};

ServerRuntime::ServerRuntime() : impl_(std::make_unique<Impl>()) {
    impl_->gate->context = &impl_->context;
    impl_->thread = std::thread([c = &impl_->context] { c->run(); });
}

ServerRuntime::~ServerRuntime() {
    {
        // Posters hold this lock while they post, so once it is released none can still be using
        // the context.
        std::lock_guard lock(impl_->gate->mutex);
        impl_->gate->context = nullptr;
    }
    impl_->work.reset();
    // Makes run() return without finishing queued work, so that the join can end.
    impl_->context.stop();
    impl_->thread.join();
}

asio::io_context& ServerRuntime::context() { return impl_->context; }

ServerRuntime::Poster ServerRuntime::poster() const {
    return [gate = impl_->gate](std::function<void()> work) {
        std::lock_guard lock(gate->mutex);
        if (gate->context) asio::post(*gate->context, std::move(work));
    };
}

}  // namespace korvale::debugger
