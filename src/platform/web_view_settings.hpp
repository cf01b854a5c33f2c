// The web-view settings of the desktop host, in one place so that the idle-memory benchmark's
// baseline (a bare web view showing about:blank) is configured exactly as the launcher's windows.
#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace vtx::platform {

// Settings for every web view of the host; what belongs to one page (its bridge, its autoplay
// policy) stays with the host.
void apply_web_view_settings(WebKitSettings* settings);

}  // namespace vtx::platform
