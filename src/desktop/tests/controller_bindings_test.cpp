// The controller page's edits on the working copy, and the capture of a gamepad input,
// without the toolkit.
#include <gtest/gtest.h>

#include "desktop/controller_bindings.hpp"
#include "frontend/gamepad.hpp"

namespace korvale::desktop {
namespace {

using frontend::Controller;

// Sets ports only and leaves every binding list empty. A name given twice ends up with its last
// port.
Controller with_ports(std::initializer_list<std::pair<std::string, std::string>> ports) {
    Controller c;
    for (const auto& [name, port] : ports) c.devices[name].port = port;
    return c;
}

TEST(ControllerBindings, DeviceListIsConnectedThenConfigured) {
    const Controller c = with_ports({{"Alpha", "left"}, {"Pad", "none"}});
    // Pad is both connected and configured and is listed once, in its connected place. In the next
    // check "pad" and "Pad" differ by case and so count as two devices.
    EXPECT_EQ(controller_device_list({"Pad", "Zed"}, c), (std::vector<std::string>{"Pad", "Zed", "Alpha"}));
    EXPECT_EQ(controller_device_list({"pad"}, c), (std::vector<std::string>{"pad", "Alpha", "Pad"}));
    EXPECT_TRUE(controller_device_list({}, Controller{}).empty());
}

TEST(ControllerBindings, RowsShowTheDeviceOwnListElseTheDefaults) {
    Controller c;
    // Pad has no entry in the copy at all here: that reads as no port and a full set of default
    // rows.
    EXPECT_EQ(device_port_index(c, "Pad"), kNoPortIndex);
    EXPECT_EQ(binding_row_texts(c, "Pad"),
              (std::array<std::string, 8>{"dpad-up / leftsticky+", "dpad-down / leftsticky-", "dpad-left / leftstickx-",
                                          "dpad-right / leftstickx+", "south / north", "east", "west", "start"}));
    c.devices["Pad"].port = "right";
    // Three cases in one list: "up" has inputs of its own, "fire" has an empty list, and "down" is
    // absent and falls back to its default. "jump" leaves the rows checked below undisturbed.
    c.devices["Pad"].bindings = {{"fire", {}}, {"up", {"lb", "rb"}}, {"jump", {"x"}}};
    EXPECT_EQ(device_port_index(c, "Pad"), 1u);
    const auto texts = binding_row_texts(c, "Pad");
    EXPECT_EQ(texts[0], "lb / rb");
    EXPECT_EQ(texts[1], "dpad-down / leftsticky-");
    EXPECT_EQ(texts[4], "");  // an empty list is a binding to nothing, not the defaults
    // A port name that is neither left nor right reads as no port.
    c.devices["Odd"].port = "both";
    EXPECT_EQ(device_port_index(c, "Odd"), kNoPortIndex);
}

TEST(ControllerBindings, OneDevicePerPort) {
    Controller c = with_ports({{"A", "left"}, {"C", "right"}});
    // Left can't be held twice, so A loses it as B takes it, while C on the right is untouched.
    set_device_port(c, "B", 0);  // Left
    EXPECT_EQ(c.devices["A"].port, "none");
    EXPECT_EQ(c.devices["B"].port, "left");
    EXPECT_EQ(c.devices["C"].port, "right");
    set_device_port(c, "B", kNoPortIndex);
    EXPECT_EQ(c.devices["B"].port, "none");
    EXPECT_EQ(c.devices["C"].port, "right");  // None takes nothing from anyone
    // Choosing a port writes no bindings, so B still goes by the defaults.
    EXPECT_TRUE(c.devices["B"].bindings.empty());
}

TEST(ControllerBindings, ResetRestoresTheDefaultsAndKeepsThePort) {
    Controller c = with_ports({{"Pad", "right"}});
    c.devices["Pad"].bindings = {{"up", {"south"}}, {"fire", {}}};
    // The defaults are written out in full, not left as an empty list, and they replace the empty
    // "fire" as well.
    reset_device_bindings(c, "Pad");
    EXPECT_EQ(c.devices["Pad"].port, "right");
    EXPECT_EQ(c.devices["Pad"].bindings, frontend::default_gamepad_bindings());
}

TEST(ControllerBindings, ACaptureBindsTheNextInputToTheWaitingActionOfTheSelectedDevice) {
    frontend::UiShared ui;
    Controller c;
    BindingCapture capture;
    EXPECT_FALSE(capture.poll(ui, c, "Pad"));  // nothing waits: an input is left alone
    ui.captured_binding = frontend::CapturedBinding{"Pad", "east"};
    capture.arm(ui, 0);  // Up; the earlier input is dropped
    EXPECT_TRUE(ui.binding_capture);
    EXPECT_EQ(ui.captured_binding, std::nullopt);
    // No input has been reported since arm(), so poll() changes nothing and the wait stays on.
    EXPECT_FALSE(capture.poll(ui, c, "Pad"));  // keeps waiting
    capture.arm(ui, 1);  // Down takes Up's place
    ui.captured_binding = frontend::CapturedBinding{"Other pad", "south"};
    // The input came from "Other pad" but is bound under "Pad": the device passed to poll()
    // decides, not the one that reported.
    EXPECT_TRUE(capture.poll(ui, c, "Pad"));
    EXPECT_FALSE(ui.binding_capture);
    EXPECT_EQ(ui.captured_binding, std::nullopt);
    EXPECT_EQ(capture.waiting(), std::nullopt);
    ASSERT_EQ(c.devices.size(), 1u);
    EXPECT_EQ(c.devices["Pad"].port, "none");
    // The new entry holds only the captured action. Nothing is stored for Up, whose wait was
    // replaced.
    EXPECT_EQ(c.devices["Pad"].bindings, (frontend::GamepadBindings{{"down", {"south"}}}));
}

}  // namespace
}  // namespace korvale::desktop
