// Both sides of UiShared at once, as the desktop and the frame loop use it. Built with
// KORVALE_TSAN (tools/tsan.sh) it is the check that every access happens under the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frontend/ui_shared.hpp"

namespace korvale::frontend {
namespace {

constexpr int kRounds = 10'000;

TEST(UiSharedStress, TwoThreadsWritingTakingAndPublishing) {
    auto handle = UiSharedHandle::create();
    std::atomic<bool> ui_done = false;

    // The user interface: requests, keys and motion in, pictures out.
    std::thread ui_thread([handle, &ui_done] {
        uint64_t pixels_seen = 0;
        for (int i = 0; i < kRounds; ++i) {
            SharedFrame picture;
            {
                auto ui = handle.lock();
                ui->machine_request = MachineKind(i % 6);
                ui->sd_attach_queue.push_back({uint8_t(i & 1), "card.img"});
                ui->debugger_request = DebuggerRequest{DebuggerRequest::Command{"step"}};
                ui->mouse_delta.dx += 1;
                ui->mouse_delta.dy -= 1;
                if (i % 2 == 0)
                    ui->held_keys[i % 40] = HeldKey{char_to_spectrum_key(U'a' + char32_t(i % 26)), 0};
                else
                    ui->held_keys.erase((i - 1) % 40);
                keyboard_matrix(*ui);
                picture = ui->frame;
            }
            // Read outside the lock, as a painter does.
            pixels_seen += picture->empty() ? 0 : (*picture)[0] + 1;
        }
        EXPECT_GT(pixels_seen, 0u);
        ui_done = true;
    });

    // The frame loop: take everything, publish a new picture each round.
    uint64_t attaches = 0, machine_switches = 0;
    int64_t dx = 0, dy = 0;
    for (int round = 0;; ++round) {
        const bool last = ui_done.load();
        auto next = std::make_shared<FrameBuffer>(64 * 3, uint8_t(round));
        {
            auto ui = handle.lock();
            if (take(ui->machine_request)) ++machine_switches;
            attaches += take(ui->sd_attach_queue).size();
            take(ui->debugger_request);
            const auto motion = take(ui->mouse_delta);
            dx += motion.dx;
            dy += motion.dy;
            EXPECT_EQ(ui->key_rows[4], 0xFF) << "no digit was ever held";
            ui->frame = std::move(next);
            ui->frame_width = 64;
            ui->frame_height = 1;
            ui->speed_percent = uint32_t(round % 1000);
        }
        if (last) break;
    }
    ui_thread.join();
    EXPECT_EQ(attaches, uint64_t(kRounds)) << "no queued card lost";
    EXPECT_EQ(dx, kRounds);
    EXPECT_EQ(dy, -kRounds);
    EXPECT_GE(machine_switches, 1u);
    EXPECT_LE(machine_switches, uint64_t(kRounds));
}

}  // namespace
}  // namespace korvale::frontend
