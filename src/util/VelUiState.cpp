/*
 * Holds named JSON providers in a static map; a snapshot calls each provider and stores its object
 * under its name, in key order.
 */
#include "VelUiState.h"

#include <QMap>

namespace {
QMap<QString, VelUiState::Provider> &providers()
{
    static QMap<QString, VelUiState::Provider> map;
    return map;
}
} // namespace

void VelUiState::registerProvider(const QString &name, Provider provider)
{
    // A repeated name replaces the earlier provider.
    providers().insert(name, std::move(provider));
}

QJsonObject VelUiState::snapshot()
{
    QJsonObject state;
    for (auto it = providers().cbegin(); it != providers().cend(); ++it)
        state.insert(it.key(), it.value()());
    return state;
}
