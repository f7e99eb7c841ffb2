#include "GSettingsDesktopZoom.h"

#include "platform/linux/GioLibrary.h"
#include "util/VelLog.h"

#include <QProcess>

#include <algorithm>

namespace {
const char *kEnabledKey = "screen-magnifier-enabled";
const char *kFactorKey = "mag-factor";

bool hasKey(const GioLibrary &gio, const QByteArray &schemaId, const char *key)
{
    GSettingsSchemaSource *source = gio.settingsSchemaSourceGetDefault();
    if (!source)
        return false;
    GSettingsSchema *schema = gio.settingsSchemaSourceLookup(source, schemaId.constData(), TRUE);
    if (!schema)
        return false;
    const bool found = gio.settingsSchemaHasKey(schema, key);
    gio.settingsSchemaUnref(schema);
    return found;
}
} // namespace

std::unique_ptr<GSettingsDesktopZoom> GSettingsDesktopZoom::open(
    const QString &schemaPrefix, const QString &desktopName, const QStringList &settingsCommand)
{
    const QByteArray applications = (schemaPrefix + QStringLiteral(".applications")).toUtf8();
    const QByteArray magnifier = (schemaPrefix + QStringLiteral(".magnifier")).toUtf8();
    const GioLibrary *gio = GioLibrary::get();
    if (!gio) {
        velLog(QStringLiteral("放大镜：没有 GIO，无法直接开关 %1 的桌面缩放").arg(desktopName));
        return nullptr;
    }
    if (!hasKey(*gio, applications, kEnabledKey) || !hasKey(*gio, magnifier, kFactorKey)) {
        velLog(QStringLiteral("放大镜：%1 的放大镜设置（%2）未安装，无法直接开关桌面缩放")
                   .arg(desktopName, QString::fromUtf8(applications)));
        return nullptr;
    }
    return std::unique_ptr<GSettingsDesktopZoom>(
        new GSettingsDesktopZoom(*gio, gio->settingsNew(applications.constData()),
            gio->settingsNew(magnifier.constData()), desktopName, settingsCommand));
}

GSettingsDesktopZoom::GSettingsDesktopZoom(const GioLibrary &gio, GSettings *applications,
    GSettings *magnifier, const QString &desktopName, const QStringList &settingsCommand)
    : m_gio(gio)
    , m_applications(applications)
    , m_magnifier(magnifier)
    , m_desktopName(desktopName)
    , m_settingsCommand(settingsCommand)
{
}

GSettingsDesktopZoom::~GSettingsDesktopZoom()
{
    m_gio.settingsSync();
    m_gio.objectUnref(m_applications);
    m_gio.objectUnref(m_magnifier);
}

QString GSettingsDesktopZoom::name() const
{
    return m_desktopName + QStringLiteral(" (GSettings)");
}

bool GSettingsDesktopZoom::setEnabled(bool on)
{
    if (!m_gio.settingsSetBoolean(m_applications, kEnabledKey, on)) {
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
    return m_gio.settingsGetBoolean(m_applications, kEnabledKey);
}

double GSettingsDesktopZoom::magFactor() const
{
    return m_gio.settingsGetDouble(m_magnifier, kFactorKey);
}

bool GSettingsDesktopZoom::step(bool zoomIn)
{
    const double factor
        = std::clamp(magFactor() + (zoomIn ? kFactorStep : -kFactorStep), kMinFactor, kMaxFactor);
    if (!m_gio.settingsSetDouble(m_magnifier, kFactorKey, factor)) {
        velLog(QStringLiteral("放大镜：%1 不允许修改 %2（设置被锁定）")
                   .arg(m_desktopName, QLatin1String(kFactorKey)));
        return false;
    }
    return true;
}

void GSettingsDesktopZoom::finish()
{
    // A quit right after a switch must not lose it.
    m_gio.settingsSync();
}

bool GSettingsDesktopZoom::openSettings()
{
    if (m_settingsCommand.isEmpty())
        return false;
    return QProcess::startDetached(m_settingsCommand.first(), m_settingsCommand.mid(1));
}
