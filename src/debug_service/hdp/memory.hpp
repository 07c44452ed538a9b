// The inspection verbs: a hex dump of memory as the CPU sees it and a poke (mem), a
// NextREG read (nr), a register line (state), whether an interrupt handler runs (isr),
// one symbol with its bank and source (sym), the frame-time figures (ft) and the status
// report (status). Each takes every word of the line, the verb first.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

// A dump lists at most this many bytes; a longer length is cut to it.
inline constexpr uint32_t kMemDumpLimit = 4096;

HdpReply hdp_mem_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_nr_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_state_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_isr_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_sym_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_ft_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_status_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
