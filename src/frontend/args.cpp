/*
 * Renders a stored IP address as text and maps the configured board choice to a Board value.
 */
#include "frontend/args.hpp"

#include <arpa/inet.h>

namespace korvale::frontend {

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    // The family decides how many bytes are read: 4 for AF_INET, 16 for AF_INET6.
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

Board configured_board(const Config& config) {
    switch (config.emulation.board) {
        case BoardChoice::Ks1: return {Board::Model::Ks1, config.emulation.ks1_two_mb};
        // False whatever ks1_two_mb says, since Board's equality also compares two_mb.
        case BoardChoice::Ks2: return {Board::Model::Ks2, false};
        case BoardChoice::Ks3: return {Board::Model::Ks3, false};
    }
    return {};
}

}  // namespace korvale::frontend
