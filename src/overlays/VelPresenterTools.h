#pragma once

#include <QString>

// One presenter tool as the key dispatcher drives it: shown while the M key
// is held, resized by the volume buttons.
class VelPresenterTool
{
public:
    virtual ~VelPresenterTool() = default;
    virtual void showView() = 0;
    virtual void dismissView() = 0;
    // YES one step larger (or zoom in), NO one step smaller (zoom out).
    virtual void changeDisplayRadiusWithAdd(bool add) = 0;
};

// Where the dispatcher finds the tools. The windows live in the GUI library,
// which installs them at start-up; without them (core tests, no GUI) the
// calls do nothing.
class VelPresenterTools
{
public:
    static void install(VelPresenterTool *laserDot, VelPresenterTool *spotlight, VelPresenterTool *magnifier);
    static VelPresenterTool *laserDot();
    static VelPresenterTool *spotlight();
    static VelPresenterTool *magnifier();
};
