#pragma once

#include <QString>

// The desktop's default application for a file type (as its MIME
// associations name it), started on one file.
class DefaultApplication
{
public:
    // Starts the default application for `mimeType` on the file at `path`
    // and returns without waiting for it; false (and logged) when the type
    // has none or it could not be started.
    static bool launch(const QString &path, const QString &mimeType);
};
