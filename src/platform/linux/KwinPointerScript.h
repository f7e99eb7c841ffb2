#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

// Where the pointer is on KDE Plasma, told by KWin itself: a small KWin
// script (from the app's resources, written to a private runtime folder)
// reports every change of `workspace.cursorPos` to this object on the
// session bus. The script runs only between start() and stop(): loaded
// through KWin's scripting service when a presenter tool shows, unloaded
// when it goes (release, unplug, quit). Positions are KWin's global ones.
class KwinPointerScript : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.travikvazade.PresenterPointer")
public:
    static inline const QString kKwinService = QStringLiteral("org.kde.KWin");
    // Each tool's surface has its own: its object path is this and a number.
    static inline const QString kObjectPath = QStringLiteral("/PresenterPointer");
    static inline const QString kInterface = QStringLiteral("org.travikvazade.PresenterPointer");
    // The name the script is loaded under: one at a time, whoever loaded it.
    static inline const QString kPluginName = QStringLiteral("travik-vazade-presenter-pointer");
    // How long a call may wait for KWin.
    static constexpr int kCallTimeoutMs = 2000;

    using Report = std::function<void(const QPoint &global)>;

    // Null (and one log line) where KWin's scripting service is not on the bus.
    static std::unique_ptr<KwinPointerScript> create(
        const QDBusConnection &bus = QDBusConnection::sessionBus());
    ~KwinPointerScript() override;

    // Loads and runs the script without waiting for KWin: `moved` hears
    // every position it reports, the first one as soon as it runs; `failed`
    // (and one log line) when KWin would not run it, false at once where the
    // script cannot even be offered.
    bool start(Report moved, std::function<void()> failed);
    void stop();
    bool isRunning() const { return m_running; }

    // The script as loaded: its placeholders filled with this bus name and
    // object path.
    static QString scriptText(const QString &service, const QString &path);

public Q_SLOTS:
    // Called by the script; whole pixels as text (the number types of a
    // script's D-Bus call differ between Plasma 5 and 6).
    Q_SCRIPTABLE void Moved(const QString &x, const QString &y);

private:
    explicit KwinPointerScript(const QDBusConnection &bus);
    QString writeScript();
    bool call(const QString &path, const QString &interface, const QString &method,
        const QVariantList &arguments, QVariant *answer = nullptr, QString *error = nullptr);
    // The same without waiting: `answered` hears the reply on the main thread
    // (an error reply as such) unless start() or stop() came in between.
    void callThen(const QString &service, const QString &path, const QString &interface,
        const QString &method, const QVariantList &arguments,
        std::function<void(const QDBusMessage &)> answered);
    void runLoaded(int id);
    void startFailed(const QString &why);

    QDBusConnection m_bus;
    QString m_path;
    Report m_moved;
    bool m_running = false;
    quint64 m_start = 0; // counts the starts: late replies to an earlier one are ignored
    std::function<void()> m_failed;
    bool m_registered = false;
    QString m_kwinOwner; // KWin's unique bus name: only it may report
};
