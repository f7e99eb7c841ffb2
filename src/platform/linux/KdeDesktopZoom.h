#pragma once

#include "platform/DesktopZoom.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>

// KDE Plasma's zoom effect, driven through the global-shortcut service on the
// session bus: the same actions the zoom shortcuts run ("view_zoom_in",
// "view_zoom_out", "view_actual_size"), without faking any keystroke. Off is
// "actual size", a state rather than a toggle.
class KdeDesktopZoom : public DesktopZoom
{
public:
    static inline const QString kService = QStringLiteral("org.kde.kglobalaccel");
    static inline const QString kPath = QStringLiteral("/component/kwin");
    static inline const QString kInterface = QStringLiteral("org.kde.kglobalaccel.Component");

    // Null (and one log line) when the service is not on the bus.
    static std::unique_ptr<KdeDesktopZoom> open(const QDBusConnection &bus = QDBusConnection::sessionBus());

    Kind kind() const override { return Kind::GlobalShortcuts; }
    QString name() const override { return QStringLiteral("KDE Plasma (D-Bus)"); }
    bool setEnabled(bool on) override;
    bool isEnabled() const override { return m_enabled; }
    bool step(bool zoomIn) override;
    void requestEnabled(bool on, Answer answer) override;
    void requestStep(bool zoomIn) override;
    void finish() override;
    bool openSettings() override;
    ~KdeDesktopZoom() override;

    // How long a call may wait for the shortcut service.
    static constexpr int kCallTimeoutMs = 1000;

private:
    explicit KdeDesktopZoom(const QDBusConnection &bus);
    QDBusMessage callFor(const QString &shortcut) const;
    bool invoke(const QString &shortcut);
    void invokeLater(const QString &shortcut, Answer answer);

    QDBusConnection m_bus;
    bool m_enabled = false;
    // Parent of the calls still waiting for their answer: they go with us.
    std::unique_ptr<QObject> m_pending;
};
