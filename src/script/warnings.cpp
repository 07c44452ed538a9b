/*
 * Hands out one process-wide set per kind of warning, built on its accessor's first call and
 * shared by reference.
 */
#include "script/warnings.hpp"

#include <fmt/format.h>

namespace korvale::script {

WarnOnce<NamePair>& warned_unknown_names() {
    static WarnOnce<NamePair> set;
    return set;
}
WarnOnce<NamePair>& warned_symbol_lookups() {
    // Separate from the set above, though the key type matches: a pair already seen there still
    // counts as new here.
    static WarnOnce<NamePair> set;
    return set;
}
WarnOnce<std::string>& warned_outside_event_getters() {
    static WarnOnce<std::string> set;
    return set;
}
WarnOnce<uint16_t>& warned_unreadable_ports() {
    static WarnOnce<uint16_t> set;
    return set;
}

}  // namespace korvale::script
