#pragma once

#include "cloud/VelNetError.h"

// The home window's requests. For now: the version query of the update check.
class VelHomeViewModel
{
public:
    static VelHomeViewModel &sharedVelHomeViewModel();

    // Asks the update service for the newest version of this application;
    // the block gets (YES, parsed reply) or (NO, error).
    void httpGetNewAppVersionCallback(VelNetCallback callback);

private:
    VelHomeViewModel() = default;
};
