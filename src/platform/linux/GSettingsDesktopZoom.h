#pragma once

#include "platform/DesktopZoom.h"

#include <QStringList>

#include <memory>

typedef struct _GSettings GSettings;
struct GioLibrary;

// The desktop's own magnifier (GNOME Shell, Cinnamon) switched through its
// settings: "screen-magnifier-enabled" on and off, "mag-factor" for the zoom
// steps. Explicit state, so it never gets out of step the way a toggle can.
// GIO is loaded by the first open(), in the sessions that have these desktops.
class GSettingsDesktopZoom : public DesktopZoom
{
public:
    // `schemaPrefix` is "org.gnome.desktop.a11y" or "org.cinnamon.desktop.a11y".
    // Null (and one log line) when GIO or the schemas are not installed.
    static std::unique_ptr<GSettingsDesktopZoom> open(
        const QString &schemaPrefix, const QString &desktopName, const QStringList &settingsCommand);
    ~GSettingsDesktopZoom() override;

    Kind kind() const override { return Kind::DesktopSettings; }
    QString name() const override;
    bool setEnabled(bool on) override;
    bool isEnabled() const override;
    bool step(bool zoomIn) override;
    void finish() override;
    bool openSettings() override;

    double magFactor() const;

    static constexpr double kFactorStep = 1.0;
    static constexpr double kMinFactor = 1.0;
    static constexpr double kMaxFactor = 16.0;

private:
    GSettingsDesktopZoom(const GioLibrary &gio, GSettings *applications, GSettings *magnifier,
        const QString &desktopName, const QStringList &settingsCommand);

    const GioLibrary &m_gio;
    GSettings *m_applications = nullptr;
    GSettings *m_magnifier = nullptr;
    QString m_desktopName;
    QStringList m_settingsCommand;
};
