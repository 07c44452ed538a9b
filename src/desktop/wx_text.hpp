// Texts into and out of the toolkit. wxWidgets keeps the C locale, in which a narrow
// text with any non-ASCII byte ("Korvale — 48K") converts to an empty wxString, so
// every text crosses as UTF-8 explicitly.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

namespace korvale::desktop {

inline wxString to_wx(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }
inline std::string from_wx(const wxString& text) { return std::string(text.utf8_str().data()); }

}  // namespace korvale::desktop
