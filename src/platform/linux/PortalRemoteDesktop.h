#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QDBusPendingCall;

// Keystrokes into the focused window through the desktop portal's
// RemoteDesktop session (keyboard only): the one way an app may type into
// other windows on GNOME. The session is made at the first keystroke (the
// desktop asks the user then) and kept for the app's life, so the user is
// asked once per run, never per paste. Where the portal offers version 2,
// the session asks to be kept until revoked and its restore token is stored
// in the settings: later runs start it without asking. Every call is
// asynchronous: the main thread never waits on the bus.
class PortalRemoteDesktop : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle, // no session yet (or the desktop closed it)
        Starting, // asking the portal, maybe waiting for the user's answer
        Started,
        Refused, // the user said no: not asked again in this run
        Failed, // no portal, or it could not make the session
    };
    // Linux input key codes.
    static constexpr int kLeftCtrl = 29;
    static constexpr int kLeftShift = 42;
    static constexpr int kV = 47;
    static constexpr int kInsert = 110;
    // How long after the session starts the first keys wait, so that the
    // closing consent dialog has given the focus back.
    static constexpr int kSettleMs = 300;

    // Where the restore token of a kept session is stored.
    static const QString kRestoreTokenKey;

    // `bus` is the session bus (tests hand a private one).
    explicit PortalRemoteDesktop(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalRemoteDesktop() override;

    // Presses the modifiers, taps the key, releases the modifiers, starting
    // the session first when there is none; `typing` is called just before
    // the first key event goes out, `done` gets whether the portal took
    // every key event. Shortcuts are typed one after the other.
    void shortcut(const std::vector<int> &modifiers, int key, std::function<void(bool typed)> done,
        std::function<void()> typing = nullptr);

    // Called once a new session has started, before its first keys go
    // out: the consent dialog has just closed, and the keys may wait until
    // the focus is where they belong. `ready(true)` lets them go,
    // `ready(false)` drops the shortcuts waiting then (their `done` gets
    // false); the session stays for the next ones.
    using FirstKeysGate = std::function<void(std::function<void(bool type)> ready)>;
    void setFirstKeysGate(FirstKeysGate gate) { m_gate = std::move(gate); }

    State state() const { return m_state; }
    // The portal's RemoteDesktop version (0 until known or without portal).
    uint version() const { return m_version; }
    // Why the session could not be made, for the log; empty otherwise.
    QString failure() const { return m_failure; }

private slots:
    void response(uint code, const QVariantMap &results);
    void sessionClosed();

private:
    enum class Step { None, CreateSession, SelectDevices, Start };
    struct Pending {
        std::vector<int> modifiers;
        int key = 0;
        std::function<void(bool)> done;
        std::function<void()> typing;
    };

    void begin();
    void request(Step step, const QString &method, const QVariantList &arguments);
    void watchRequest(const QString &path);
    void unwatchRequest();
    void started(const QVariantMap &results);
    void fail(State state, const QString &why);
    void firstKeys(bool type);
    void typeNext();
    void sendNext(const std::shared_ptr<std::vector<std::pair<int, bool>>> &events, size_t next,
        std::function<void(bool)> done);
    QDBusPendingCall keycode(int code, bool down);
    QString nextToken();

    QDBusConnection m_bus;
    State m_state = State::Idle;
    Step m_step = Step::None;
    uint m_version = 0;
    QString m_session;
    QString m_requestPath;
    QString m_failure;
    std::deque<Pending> m_pending; // waiting for the session
    std::deque<Pending> m_typing; // waiting for the shortcut before them
    FirstKeysGate m_gate;
    bool m_busy = false;
    int m_tokens = 0;
};
