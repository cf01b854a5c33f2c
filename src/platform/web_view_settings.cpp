#include "platform/web_view_settings.hpp"

#include <webkit2/webkit2.h>

namespace vtx::platform {

void apply_web_view_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a GPU the compositor renders GL through the software rasteriser, which costs the web
    // process tens of megabytes and the first paint about half a second. The pages are flat 2-D
    // layouts, and WebGL (the 3-D skin preview) still draws without it: its frames are read back
    // and painted with the rest of the page.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace vtx::platform
