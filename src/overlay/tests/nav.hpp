// Short names of the navigation events for the tests' tables.
#pragma once

#include "overlay/input.hpp"

namespace korvale::overlay::nav {

inline constexpr OverlayNav Up = OverlayNav::Up, Down = OverlayNav::Down, Left = OverlayNav::Left,
                            Right = OverlayNav::Right, Activate = OverlayNav::Activate, Back = OverlayNav::Back;

}  // namespace korvale::overlay::nav
