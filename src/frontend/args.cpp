#include "frontend/args.hpp"

#include <arpa/inet.h>

namespace korvale::frontend {

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

}  // namespace korvale::frontend
