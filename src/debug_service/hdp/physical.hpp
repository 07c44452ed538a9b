// pmem: reading and writing the machine's physical RAM by 8 KiB page and offset, without
// touching the CPU's mapping. The argument reader is shared with the JSON request form,
// which checks a request with it before running the command.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp {

inline constexpr uint32_t kPhysicalPageSize = 8192;
// The most bytes one pmem line reads or writes.
inline constexpr uint32_t kPmemLimit = 4096;

struct PmemArgs {
    bool write = false;
    uint16_t page = 0;
    uint16_t offset = 0;
    uint32_t length = 16;        // read: bytes to read
    std::vector<uint8_t> bytes;  // write: bytes to write

    friend bool operator==(const PmemArgs&, const PmemArgs&) = default;
};

// words: the verb first. The error's message is the bare reason ("invalid physical
// page"), for each caller to frame. A range never crosses its page.
Result<PmemArgs> parse_pmem_args(std::span<const std::string> words, const machines::Machine& machine);

// Reads are served while the machine runs; writes only while it is paused.
HdpReply hdp_pmem_command(std::span<const std::string> words, const machines::Machine& machine,
                          debugger::DebugTarget& target, bool paused);
// The dispatcher's entry, with the session's paused flag.
HdpReply hdp_pmem_verb(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
