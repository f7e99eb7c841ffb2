/*
 * Keeps three presenter-tool pointers in one function-local static; install replaces all three
 * together, and each accessor returns its pointer, which stays null until install supplies one.
 */
#include "VelPresenterTools.h"

namespace {
struct Tools {
    VelPresenterTool *laserDot = nullptr;
    VelPresenterTool *spotlight = nullptr;
    VelPresenterTool *magnifier = nullptr;
};
Tools &tools()
{
    static Tools installed;
    return installed;
}
} // namespace

void VelPresenterTools::install(
    VelPresenterTool *laserDot, VelPresenterTool *spotlight, VelPresenterTool *magnifier)
{
    tools() = {laserDot, spotlight, magnifier};
}

VelPresenterTool *VelPresenterTools::laserDot()
{
    return tools().laserDot;
}

VelPresenterTool *VelPresenterTools::spotlight()
{
    return tools().spotlight;
}

VelPresenterTool *VelPresenterTools::magnifier()
{
    return tools().magnifier;
}
