#include "GSettingsDesktopZoom.h"

#include "util/VelLog.h"

#include <QProcess>

// GLib's headers use "signals" as a plain identifier, which Qt defines away.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>

namespace {
const char *kEnabledKey = "screen-magnifier-enabled";
const char *kFactorKey = "mag-factor";

bool hasKey(const QByteArray &schemaId, const char *key)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId.constData(), TRUE);
    if (!schema)
        return false;
    const bool found = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return found;
}
} // namespace

std::unique_ptr<GSettingsDesktopZoom> GSettingsDesktopZoom::open(
    const QString &schemaPrefix, const QString &desktopName, const QStringList &settingsCommand)
{
    const QByteArray applications = (schemaPrefix + QStringLiteral(".applications")).toUtf8();
    const QByteArray magnifier = (schemaPrefix + QStringLiteral(".magnifier")).toUtf8();
    if (!hasKey(applications, kEnabledKey) || !hasKey(magnifier, kFactorKey)) {
        velLog(QStringLiteral("放大镜：%1 的放大镜设置（%2）未安装，无法直接开关桌面缩放")
                   .arg(desktopName, QString::fromUtf8(applications)));
        return nullptr;
    }
    return std::unique_ptr<GSettingsDesktopZoom>(
        new GSettingsDesktopZoom(g_settings_new(applications.constData()),
            g_settings_new(magnifier.constData()), desktopName, settingsCommand));
}

GSettingsDesktopZoom::GSettingsDesktopZoom(GSettings *applications, GSettings *magnifier,
    const QString &desktopName, const QStringList &settingsCommand)
    : m_applications(applications)
    , m_magnifier(magnifier)
    , m_desktopName(desktopName)
    , m_settingsCommand(settingsCommand)
{
}

GSettingsDesktopZoom::~GSettingsDesktopZoom()
{
    g_settings_sync();
    g_object_unref(m_applications);
    g_object_unref(m_magnifier);
}

QString GSettingsDesktopZoom::name() const
{
    return m_desktopName + QStringLiteral(" (GSettings)");
}

bool GSettingsDesktopZoom::setEnabled(bool on)
{
    if (!g_settings_set_boolean(m_applications, kEnabledKey, on)) {
        velLog(QStringLiteral("放大镜：%1 不允许修改 %2（设置被锁定）")
                   .arg(m_desktopName, QLatin1String(kEnabledKey)));
        return false;
    }
    // The store takes the write at once and hands it to the desktop from its
    // own worker; only a quit waits for it (finish()).
    return isEnabled() == on;
}

bool GSettingsDesktopZoom::isEnabled() const
{
    return g_settings_get_boolean(m_applications, kEnabledKey);
}

double GSettingsDesktopZoom::magFactor() const
{
    return g_settings_get_double(m_magnifier, kFactorKey);
}

bool GSettingsDesktopZoom::step(bool zoomIn)
{
    const double factor
        = std::clamp(magFactor() + (zoomIn ? kFactorStep : -kFactorStep), kMinFactor, kMaxFactor);
    if (!g_settings_set_double(m_magnifier, kFactorKey, factor)) {
        velLog(QStringLiteral("放大镜：%1 不允许修改 %2（设置被锁定）")
                   .arg(m_desktopName, QLatin1String(kFactorKey)));
        return false;
    }
    return true;
}

void GSettingsDesktopZoom::finish()
{
    // A quit right after a switch must not lose it.
    g_settings_sync();
}

bool GSettingsDesktopZoom::openSettings()
{
    if (m_settingsCommand.isEmpty())
        return false;
    return QProcess::startDetached(m_settingsCommand.first(), m_settingsCommand.mid(1));
}
