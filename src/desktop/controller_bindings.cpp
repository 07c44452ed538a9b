/*
 * Reads and edits the device mappings of a Controller that the caller owns. The reading functions
 * look devices up without adding them, while the edits go through mapping_of, which creates a
 * missing mapping. Rebinding takes two steps through UiShared: arm raises a request flag, and
 * later calls to poll collect the captured input and store it.
 */
#include "desktop/controller_bindings.hpp"

#include <algorithm>

#include "frontend/gamepad.hpp"

namespace korvale::desktop {
namespace {

frontend::DeviceMapping& mapping_of(frontend::Controller& controller, const std::string& device) {
    return controller.devices[device];  // a new mapping has port none and no bindings
}

}  // namespace

std::vector<std::string> controller_device_list(const std::vector<std::string>& connected,
                                                const frontend::Controller& controller) {
    std::vector<std::string> names;
    // Connected devices come first and saved ones follow, each name once: connected A, B with
    // saved B, C gives A, B, C.
    const auto add = [&](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const std::string& name : connected) add(name);
    for (const auto& [name, mapping] : controller.devices) add(name);
    return names;
}

size_t device_port_index(const frontend::Controller& controller, const std::string& device) {
    const auto it = controller.devices.find(device);
    if (it == controller.devices.end()) return kNoPortIndex;
    if (it->second.port == "right") return 1;
    if (it->second.port == "left") return 0;
    return kNoPortIndex;
}

std::array<std::string, kBindingActions.size()> binding_row_texts(const frontend::Controller& controller,
                                                                  const std::string& device) {
    const auto it = controller.devices.find(device);
    const frontend::GamepadBindings* own = it == controller.devices.end() ? nullptr : &it->second.bindings;
    const frontend::GamepadBindings defaults = frontend::default_gamepad_bindings();
    std::array<std::string, kBindingActions.size()> texts;
    for (size_t i = 0; i < kBindingActions.size(); ++i) {
        const std::string action(kBindingActions[i].id);
        const std::vector<std::string>* inputs = nullptr;
        // The choice is made per action, so a device that rebinds one action still shows the
        // defaults for the others.
        if (own && own->contains(action)) inputs = &own->at(action);
        else if (defaults.contains(action)) inputs = &defaults.at(action);
        if (!inputs) {
            texts[i] = kUnboundText;
            continue;
        }
        for (const std::string& input : *inputs) texts[i] += (texts[i].empty() ? "" : " / ") + input;
    }
    return texts;
}

void set_device_port(frontend::Controller& controller, const std::string& device, size_t port_index) {
    // An index past kNoPortIndex is clamped to it, which keeps the table access in range.
    const std::string port(kPortOptions[std::min(port_index, kNoPortIndex)].port);
    // A port belongs to one device at a time: giving B the left port sets A, which held it, to
    // none. Any number of devices may have no port.
    if (port != "none")
        for (auto& [name, mapping] : controller.devices)
            if (name != device && mapping.port == port) mapping.port = "none";
    mapping_of(controller, device).port = port;
}

void reset_device_bindings(frontend::Controller& controller, const std::string& device) {
    // Only the bindings are replaced; the device's port stays.
    mapping_of(controller, device).bindings = frontend::default_gamepad_bindings();
}

void BindingCapture::arm(frontend::UiShared& ui, size_t action) {
    // An input left from an earlier capture is dropped first, or the next poll would take it as
    // the answer.
    ui.captured_binding.reset();
    ui.binding_capture = true;
    waiting_ = std::min(action, kBindingActions.size() - 1);
}

bool BindingCapture::poll(frontend::UiShared& ui, frontend::Controller& controller, const std::string& device) {
    if (!waiting_) return false;
    const std::optional<frontend::CapturedBinding> captured = frontend::take(ui.captured_binding);
    if (!captured) return false;
    // The captured input replaces the action's whole list, so earlier alternatives go.
    mapping_of(controller, device).bindings[std::string(kBindingActions[*waiting_].id)] = {captured->input};
    waiting_.reset();
    ui.binding_capture = false;
    return true;
}

}  // namespace korvale::desktop
