#pragma once

class AppDelegate;

// Connects the core's UI hooks to widgets: the standard alert as a
// window-modal sheet on the main window, the short voice-HUD texts and the
// update window.
namespace VelUiHooks {
void install(AppDelegate *delegate);
}
