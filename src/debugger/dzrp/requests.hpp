// What crosses between the DZRP server and the emulation thread: one request per
// command that needs the machine, the answer the emulation side gives back, the pause
// notification it publishes, and the small payload codecs both sides share. The server
// wraps a request with its own reply channel; nothing here knows about sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvale::debugger::dzrp {

// ---- requests, in the order of their variant numbers
struct Init {
    friend bool operator==(const Init&, const Init&) = default;
};
// Sent without a reply channel: after the client's CLOSE and after every disconnect.
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
struct GetRegisters {
    friend bool operator==(const GetRegisters&, const GetRegisters&) = default;
};
struct SetRegister {
    uint8_t number = 0;  // the protocol's numbering: 0-11 pairs, 12 I:R, 13 IM, 14-33 halves, 34 R, 35 I
    uint16_t value = 0;
    friend bool operator==(const SetRegister&, const SetRegister&) = default;
};
struct ReadMem {
    uint16_t address = 0;
    uint16_t size = 0;
    friend bool operator==(const ReadMem&, const ReadMem&) = default;
};
struct WriteMem {
    uint16_t address = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const WriteMem&, const WriteMem&) = default;
};
struct Continue {
    uint8_t mode = 0;  // 0 run, 1 step over, 2 step out
    uint16_t range_start = 0;
    uint16_t range_end = 0;
    std::optional<uint16_t> bp1;
    std::optional<uint16_t> bp2;
    friend bool operator==(const Continue&, const Continue&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct GetSprites {
    uint8_t first = 0;
    uint8_t count = 0;
    friend bool operator==(const GetSprites&, const GetSprites&) = default;
};
struct GetSpritePatterns {
    uint8_t first = 0;
    uint8_t count = 0;
    friend bool operator==(const GetSpritePatterns&, const GetSpritePatterns&) = default;
};
struct GetSpritesPalette {
    friend bool operator==(const GetSpritesPalette&, const GetSpritesPalette&) = default;
};
struct GetSpritesClipWindow {
    friend bool operator==(const GetSpritesClipWindow&, const GetSpritesClipWindow&) = default;
};
struct GetTbblueReg {
    uint8_t reg = 0;
    friend bool operator==(const GetTbblueReg&, const GetTbblueReg&) = default;
};
struct SetBorder {
    uint8_t colour = 0;
    friend bool operator==(const SetBorder&, const SetBorder&) = default;
};
struct PortRead {
    uint16_t port = 0;
    friend bool operator==(const PortRead&, const PortRead&) = default;
};
struct PortWrite {
    uint16_t port = 0;
    uint8_t value = 0;
    friend bool operator==(const PortWrite&, const PortWrite&) = default;
};
struct InterruptOnOff {
    bool enable = false;
    friend bool operator==(const InterruptOnOff&, const InterruptOnOff&) = default;
};
struct SetSlot {
    uint8_t slot = 0;
    uint8_t bank = 0;
    friend bool operator==(const SetSlot&, const SetSlot&) = default;
};
struct WriteBank {
    uint8_t bank = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const WriteBank&, const WriteBank&) = default;
};
struct AddBreakpoint {
    uint16_t address = 0;
    std::optional<uint8_t> page;  // an 8K page: the breakpoint then matches that page only
    std::string condition;        // empty: none
    friend bool operator==(const AddBreakpoint&, const AddBreakpoint&) = default;
};
struct RemoveBreakpoint {
    uint16_t id = 0;
    friend bool operator==(const RemoveBreakpoint&, const RemoveBreakpoint&) = default;
};
struct ExecAsm {
    std::vector<uint8_t> code;
    friend bool operator==(const ExecAsm&, const ExecAsm&) = default;
};
// Bytes inside one 8 KiB page, wherever it is mapped.
struct ReadBankMem {
    uint8_t bank = 0;
    uint16_t offset = 0;
    uint16_t size = 0;
    friend bool operator==(const ReadBankMem&, const ReadBankMem&) = default;
};
struct WriteBankMem {
    uint8_t bank = 0;
    uint16_t offset = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const WriteBankMem&, const WriteBankMem&) = default;
};

using DzrpRequest =
    std::variant<Init, Close, GetRegisters, SetRegister, ReadMem, WriteMem, Continue, Pause, GetSprites,
                 GetSpritePatterns, GetSpritesPalette, GetSpritesClipWindow, GetTbblueReg, SetBorder, PortRead,
                 PortWrite, InterruptOnOff, SetSlot, WriteBank, AddBreakpoint, RemoveBreakpoint, ExecAsm, ReadBankMem,
                 WriteBankMem>;

// Requests that only look at the machine, served whoever holds control.
bool is_read_only(const DzrpRequest& request);

// ---- what the emulation side publishes and answers

// A pause as DZRP clients hear it, written to them as an unsolicited frame.
struct DzrpNotification {
    std::string text;
    uint16_t pc = 0;
    // 0 a step or run ended (a temporary breakpoint, the frame limit); 1 a pause; 2 a
    // breakpoint, watchpoint, assertion or flash boot during a frame; 255 a message
    // that reports no stop.
    uint8_t break_reason = 0;
    uint8_t page = 0;  // the RAM page at the PC plus one; 0 for none
    friend bool operator==(const DzrpNotification&, const DzrpNotification&) = default;
};

inline constexpr uint8_t kNoStop = 255;  // the break reason of a message

struct Ack {
    friend bool operator==(const Ack&, const Ack&) = default;
};
struct Bytes {
    std::vector<uint8_t> bytes;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};
struct Byte {
    uint8_t value = 0;
    friend bool operator==(const Byte&, const Byte&) = default;
};
struct Flag {
    bool value = false;  // true: done
    friend bool operator==(const Flag&, const Flag&) = default;
};
struct Id {
    uint16_t value = 0;  // 0: nothing was added
    friend bool operator==(const Id&, const Id&) = default;
};
// The request changes the machine while another debug client holds control. The
// client hears the notice before the reply, and the connection stays open.
struct Refused {
    DzrpNotification notice;
    friend bool operator==(const Refused&, const Refused&) = default;
};

// The answer's kind follows the request: Bytes for INIT, GET_REGISTERS, READ_MEM, the
// sprite reads, EXEC_ASM, READ_BANK_MEM and WRITE_BANK_MEM (its whole reply: 0, or 1
// and a NUL-terminated reason); Byte for GET_TBBLUE_REG and READ_PORT; Flag for SET_SLOT
// and WRITE_BANK; Id for ADD_BREAKPOINT; Ack for the rest. Refused for any of them.
using DzrpAnswer = std::variant<Ack, Bytes, Byte, Flag, Id, Refused>;

// ---- payload codecs

// The 11-byte CONTINUE block; a shorter payload counts as all zero, bytes after the
// eleventh are ignored, and a disabled breakpoint's address is dropped.
Continue decode_dzrp_continue(std::span<const uint8_t> payload);

struct InitPayload {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    std::string name;
    friend bool operator==(const InitPayload&, const InitPayload&) = default;
};
// The client's version triple and program name; none under 3 bytes.
std::optional<InitPayload> parse_dzrp_init(std::span<const uint8_t> payload);

// The bytes up to the first 0 byte (or all of them), as UTF-8 with each invalid
// sequence replaced by U+FFFD.
std::string string_from_nul_terminated(std::span<const uint8_t> bytes);

// The byte, then each word low byte first: EXEC_ASM's 9-byte result.
std::vector<uint8_t> pack_byte_and_four_words(uint8_t byte, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4);

// "$8000" for an address, else the fallback unchanged.
std::string format_dzrp_location(std::optional<uint16_t> address, std::string_view fallback);

// Appends "bank write rejected" and a 0 byte.
void bank_write_rejected(std::vector<uint8_t>& out);

// WRITE_BANK_MEM's refusal: byte 1, the reason and a 0 byte.
std::vector<uint8_t> bank_mem_refusal(std::string_view reason);

}  // namespace korvale::debugger::dzrp
