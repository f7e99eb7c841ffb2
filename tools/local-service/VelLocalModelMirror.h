#pragma once

#include "VelLocalHttp.h"

#include <QString>

class VelLocalFailureSwitches;

// Speech model files from one folder, read-only, under /models/<file> on the
// service API port: what the app's model downloads fetch when pointed here.
// Only plain file names are served; ranges, ETag and Last-Modified let a
// dropped download resume. Files go out in pieces, never whole in memory.
class VelLocalModelMirror
{
public:
    explicit VelLocalModelMirror(const QString &folder);

    static bool handles(const QString &path) { return path.startsWith(QLatin1String("/models/")); }
    VelLocalReply handle(const VelLocalRequest &request);
    void setFailureSwitches(VelLocalFailureSwitches *switches) { m_failures = switches; }

    // A name of letters, digits, '.', '_' and '-', not "." or "..".
    static bool acceptableName(const QString &name);

private:
    QString m_folder;
    VelLocalFailureSwitches *m_failures = nullptr;
};
