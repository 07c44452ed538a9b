// The DZRP connection's bytes, with no socket in sight: the frame reader that cuts the
// incoming stream into request frames, what the server does with each frame (answer it
// at once, or hand a request to the emulation thread and wait), and the reply and pause
// notification frames it writes. A server is a loop over these: read what the reader
// accepts, feed it, take each frame to handle_frame, and write what comes back.
//
// Request frame: u32 L (payload bytes after the command byte), u8 sequence, u8
// command, L payload bytes. Reply frame: u32 (payload length + 1), u8 sequence (the
// request's), payload. Integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "debugger/dzrp/requests.hpp"

namespace korvale::debugger::dzrp {

// The largest request payload; a longer one ends the connection.
inline constexpr uint32_t kMaxPayload = 0x1000000;

// Complete frames the reader holds before it takes no more bytes. A peer that
// pipelines requests while one waits for the emulation thread then meets TCP's own
// back-pressure instead of filling our memory.
inline constexpr size_t kMaxQueuedFrames = 4;

enum Command : uint8_t {
    kInit = 1,
    kClose = 2,
    kGetRegisters = 3,
    kSetRegister = 4,
    kWriteBank = 5,
    kContinue = 6,
    kPause = 7,
    kReadMem = 8,
    kWriteMem = 9,
    kSetSlot = 10,
    kGetTbblueReg = 11,
    kSetBorder = 12,
    kLoopback = 15,
    kGetSpritesPalette = 16,
    kGetSpritesClipWindowAndControl = 17,
    kGetSprites = 18,
    kGetSpritePatterns = 19,
    kReadPort = 20,
    kWritePort = 21,
    kExecAsm = 22,
    kInterruptOnOff = 23,
    kGetSupportedCommands = 24,
    kReadBankMem = 25,
    kWriteBankMem = 26,
    kAddBreakpoint = 40,
    kRemoveBreakpoint = 41,
    kAddWatchpoint = 42,
    kRemoveWatchpoint = 43,
};

// The reply to GET_SUPPORTED_COMMANDS: bit N (byte N / 8, bit N % 8) set for each
// command this server carries out. The refused watchpoint commands are not marked.
std::array<uint8_t, 32> supported_commands();

struct DzrpFrame {
    uint8_t seq = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    friend bool operator==(const DzrpFrame&, const DzrpFrame&) = default;
};

// Cuts the received bytes into frames. A frame's buffer grows as its bytes arrive, so a
// peer holds only what it has really sent, and at most kMaxQueuedFrames complete frames
// wait; while they do, feed takes nothing and the caller stops reading.
class DzrpFrameReader {
public:
    // Takes bytes from the front, as many as the reader can hold now; gives how many.
    // A length above kMaxPayload logs a warning and closes the reader: it takes nothing
    // more, and the connection should end.
    size_t feed(std::span<const uint8_t> bytes);
    // The oldest complete frame.
    std::optional<DzrpFrame> take();

    // Whether feed would take a byte now.
    bool accepting() const { return !closed_ && frames_.size() < kMaxQueuedFrames; }
    bool closed() const { return closed_; }
    size_t queued() const { return frames_.size(); }
    // Part of a frame has arrived (a stream ending now ends in the middle of one).
    bool in_frame() const { return have_header_ > 0; }
    // The bytes the reader's buffers hold, for the bound on what a peer can make us keep.
    size_t held_bytes() const;

private:
    uint8_t header_[4]{};
    size_t have_header_ = 0;  // 4 once the length is known, until the frame completes
    uint32_t length_ = 0;
    std::vector<uint8_t> body_;  // sequence, command and payload so far
    std::deque<DzrpFrame> frames_;
    bool closed_ = false;
};

// Bytes to write, and whether the connection then ends.
struct DzrpOutput {
    std::vector<uint8_t> bytes;
    bool end = false;
    friend bool operator==(const DzrpOutput&, const DzrpOutput&) = default;
};

// What the server does with one frame: with `awaits_answer`, put `request` on the
// queue and give the frame and whatever comes back to answer_frame; otherwise put
// `request` on the queue if there is one (CLOSE, which has no reply channel) and write
// `now`.
struct DzrpStep {
    std::optional<DzrpRequest> request;
    bool awaits_answer = false;
    DzrpOutput now;
};

// Decodes the frame by the command table. A payload shorter than its command needs is
// answered at once, as are LOOPBACK, the watchpoint commands and unknown numbers; the
// log lines are the server's (target debugger::dzrp).
DzrpStep handle_frame(DzrpFrame frame);

// The reply to a frame whose request went to the emulation thread: the answer's reply,
// or, with none (the request or its reply channel was dropped), the command's own
// fallback, which for the commands that change the machine ends the connection. A
// refusal writes its notice first, then the command's failure reply, and keeps the
// connection open.
DzrpOutput answer_frame(uint8_t seq, uint8_t command, std::optional<DzrpAnswer> answer);

std::vector<uint8_t> reply_frame(uint8_t seq, std::span<const uint8_t> payload);
// Sequence 0, notification 1 (pause), the break reason, the PC, the page plus one, the
// text and a 0 byte.
std::vector<uint8_t> notification_frame(const DzrpNotification& notice);

}  // namespace korvale::debugger::dzrp
