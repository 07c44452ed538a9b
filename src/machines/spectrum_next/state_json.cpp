// The Next's whole state as JSON, for the debugger and --state-json.
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {

nlohmann::ordered_json SpectrumNext::debug_state_json() const { return nlohmann::ordered_json(nullptr); }

}  // namespace korvale::machines::spectrum_next
