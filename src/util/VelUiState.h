#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// What the overlays and windows show, read-only, for observers outside the
// process (the simulator's `state` query) and tests. Each window registers
// one provider under its name; the snapshot is taken on the main thread.
class VelUiState
{
public:
    using Provider = std::function<QJsonObject()>;

    static void registerProvider(const QString &name, Provider provider);
    // {"<name>": {...}, ...} for every registered provider.
    static QJsonObject snapshot();
};
