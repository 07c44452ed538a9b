// Hands a web address to the user's default browser, and only a web address.
#pragma once

#include <string_view>

namespace korvale::desktop {

// Starts xdg-open with the address as its one argument (no shell ever parses it) and
// returns at once. Only http:// and https:// addresses are opened; anything else, and
// a failure to start, is a warning in the log and nothing more.
void open_url(std::string_view address);

}  // namespace korvale::desktop
