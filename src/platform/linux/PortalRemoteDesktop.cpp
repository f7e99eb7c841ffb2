#include "PortalRemoteDesktop.h"

#include "platform/KeyChord.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// SelectDevices: the keyboard only (no pointer, no screen).
constexpr uint kKeyboard = 1;
// Version 2: keep the session until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;
// Request answers: 0 done, 1 cancelled by the user, 2 ended otherwise.
constexpr uint kCancelled = 1;

QDBusMessage portalCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    return call;
}

// Runs `then` with the finished call on the main thread; the watcher goes
// with it.
template<typename Then> void whenFinished(const QDBusPendingCall &call, QObject *context, Then then)
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, then] {
        watcher->deleteLater();
        then(*watcher);
    });
}
} // namespace

const QString PortalRemoteDesktop::kRestoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

PortalRemoteDesktop::PortalRemoteDesktop(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

PortalRemoteDesktop::~PortalRemoteDesktop()
{
    unwatchRequest();
    for (Pending &pending : m_typing)
        m_pending.push_back(std::move(pending));
    for (Pending &pending : m_pending) {
        if (pending.done)
            pending.done(false);
    }
    if (!m_session.isEmpty())
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Close")));
}

QString PortalRemoteDesktop::nextToken()
{
    return QStringLiteral("travik_vazade_%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_tokens);
}

void PortalRemoteDesktop::shortcut(
    const std::vector<int> &modifiers, int key, std::function<void(bool)> done, std::function<void()> typing)
{
    Pending pending {modifiers, key, std::move(done), std::move(typing)};
    switch (m_state) {
    case State::Started:
        m_typing.push_back(std::move(pending));
        typeNext();
        return;
    case State::Refused:
    case State::Failed:
        if (pending.done)
            pending.done(false);
        return;
    case State::Idle:
        m_pending.push_back(std::move(pending));
        begin();
        return;
    case State::Starting:
        m_pending.push_back(std::move(pending));
        return;
    }
}

void PortalRemoteDesktop::begin()
{
    m_state = State::Starting;
    m_failure.clear();
    if (!m_bus.isConnected()) {
        fail(State::Failed, QStringLiteral("no session bus"));
        return;
    }
    // The version decides whether the session may be kept across runs.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({kInterface, QStringLiteral("version")});
    whenFinished(m_bus.asyncCall(get), this, [this](QDBusPendingCallWatcher &watcher) {
        const QDBusPendingReply<QDBusVariant> reply = watcher;
        if (reply.isError()) {
            fail(State::Failed,
                QStringLiteral("the desktop portal has no remote-desktop interface (%1)")
                    .arg(reply.error().message()));
            return;
        }
        m_version = reply.value().variant().toUInt();
        const QString token = nextToken();
        request(Step::CreateSession, QStringLiteral("CreateSession"),
            {QVariantMap {{QStringLiteral("handle_token"), token},
                {QStringLiteral("session_handle_token"), nextToken()}}});
    });
}

void PortalRemoteDesktop::request(Step step, const QString &method, const QVariantList &arguments)
{
    m_step = step;
    // The answer comes as a signal on the request's object: listen on the
    // path it will have before asking, or a quick answer is missed.
    const QString token = arguments.constLast().toMap().value(QStringLiteral("handle_token")).toString();
    const QString sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    watchRequest(QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token));
    whenFinished(m_bus.asyncCall(portalCall(method, arguments)), this,
        [this, method](QDBusPendingCallWatcher &watcher) {
            const QDBusPendingReply<QDBusObjectPath> reply = watcher;
            if (reply.isError()) {
                fail(State::Failed, QStringLiteral("%1: %2").arg(method, reply.error().message()));
                return;
            }
            // Portals before 0.9 choose the path themselves.
            if (reply.value().path() != m_requestPath)
                watchRequest(reply.value().path());
        });
}

void PortalRemoteDesktop::watchRequest(const QString &path)
{
    unwatchRequest();
    m_requestPath = path;
    m_bus.connect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
        SLOT(response(uint, QVariantMap)));
}

void PortalRemoteDesktop::unwatchRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
        SLOT(response(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalRemoteDesktop::response(uint code, const QVariantMap &results)
{
    unwatchRequest();
    const Step step = std::exchange(m_step, Step::None);
    if (code != 0) {
        // The user's "no" comes as a cancelled Start (or SelectDevices).
        if (code == kCancelled)
            fail(State::Refused, QStringLiteral("the user did not allow remote interaction"));
        else
            fail(State::Failed, QStringLiteral("the portal ended the request (%1)").arg(code));
        return;
    }
    switch (step) {
    case Step::CreateSession: {
        m_session = results.value(QStringLiteral("session_handle")).toString();
        if (m_session.isEmpty()) {
            fail(State::Failed, QStringLiteral("the portal made no session"));
            return;
        }
        m_bus.connect(
            kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
        QVariantMap options {
            {QStringLiteral("handle_token"), nextToken()}, {QStringLiteral("types"), kKeyboard}};
        // Version 2 keeps consent across runs: ask for that, and hand back
        // the token of the last kept session so the user is not asked again.
        if (m_version >= 2) {
            options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            const QString restore
                = VelUserDefaults::standardUserDefaults().objectForKey(kRestoreTokenKey).toString();
            if (!restore.isEmpty())
                options.insert(QStringLiteral("restore_token"), restore);
        }
        request(Step::SelectDevices, QStringLiteral("SelectDevices"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), options});
        return;
    }
    case Step::SelectDevices:
        // The desktop asks the user now (unless a restore token spares it).
        request(Step::Start, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QString(),
                QVariantMap {{QStringLiteral("handle_token"), nextToken()}}});
        return;
    case Step::Start:
        started(results);
        return;
    case Step::None:
        return;
    }
}

void PortalRemoteDesktop::started(const QVariantMap &results)
{
    if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard)) {
        fail(State::Refused, QStringLiteral("the session was started without the keyboard"));
        return;
    }
    // A token is for one use: the new one replaces it.
    if (m_version >= 2) {
        const QString restore = results.value(QStringLiteral("restore_token")).toString();
        VelUserDefaults::standardUserDefaults().setObject(
            restore.isEmpty() ? QVariant() : QVariant(restore), kRestoreTokenKey);
    }
    velLog(QStringLiteral("Remote desktop portal (version %1): keyboard session started").arg(m_version));
    // The consent dialog is closing: keys typed at once reach it, or nobody,
    // while the focus goes back to the user's window. The compositor also
    // drops the first key event of a new session: a lone Shift is that one,
    // so the paste keys arrive whole.
    QTimer::singleShot(kSettleMs, this, [this] {
        if (m_state != State::Starting || m_session.isEmpty())
            return;
        if (!m_gate) {
            firstKeys(true);
            return;
        }
        QPointer<PortalRemoteDesktop> self(this);
        m_gate([self](bool type) {
            if (self)
                self->firstKeys(type);
        });
    });
}

void PortalRemoteDesktop::firstKeys(bool type)
{
    if (m_state != State::Starting || m_session.isEmpty())
        return;
    m_state = State::Started;
    std::deque<Pending> pending;
    pending.swap(m_pending);
    for (Pending &p : pending) {
        if (type)
            m_typing.push_back(std::move(p));
        else if (p.done)
            p.done(false);
    }
    // The lone Shift is typed first, as one more key of the queue: one event
    // at a time like the paste keys. The portal may handle calls sent
    // together in any order, and a release overtaken by its press would
    // leave Shift held down on the desktop (every later Ctrl+V arriving as
    // Ctrl+Shift+V).
    m_typing.push_front(Pending {{}, kLeftShift, nullptr, nullptr});
    typeNext();
}

void PortalRemoteDesktop::fail(State state, const QString &why)
{
    unwatchRequest();
    m_step = Step::None;
    m_state = state;
    m_failure = why;
    velLog(QStringLiteral("Remote desktop portal: %1").arg(why));
    if (!m_session.isEmpty()) {
        m_bus.disconnect(
            kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Close")));
        m_session.clear();
    }
    std::deque<Pending> pending;
    pending.swap(m_pending);
    for (Pending &p : pending) {
        if (p.done)
            p.done(false);
    }
}

void PortalRemoteDesktop::sessionClosed()
{
    if (m_session.isEmpty())
        return;
    // The user (or the desktop) ended it: the next paste asks again.
    if (m_state == State::Starting) {
        fail(State::Idle, QStringLiteral("the desktop closed the session before it started"));
        return;
    }
    velLog(QStringLiteral("Remote desktop portal: the desktop closed the session"));
    m_bus.disconnect(
        kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    m_session.clear();
    if (m_state == State::Started)
        m_state = State::Idle;
}

QDBusPendingCall PortalRemoteDesktop::keycode(int code, bool down)
{
    return m_bus.asyncCall(portalCall(QStringLiteral("NotifyKeyboardKeycode"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), code, uint(down ? 1 : 0)}));
}

void PortalRemoteDesktop::typeNext()
{
    if (m_busy || m_typing.empty())
        return;
    Pending pending = std::move(m_typing.front());
    m_typing.pop_front();
    m_busy = true;
    // One event at a time, each sent once the last was answered: sent all
    // at once, a modifier sometimes reached the window after the key.
    auto events = std::make_shared<std::vector<std::pair<int, bool>>>(
        KeyChord::events(pending.modifiers, pending.key, KeyChord::Stroke::Tap));
    if (pending.typing)
        pending.typing();
    QPointer<PortalRemoteDesktop> self(this);
    auto done = pending.done;
    sendNext(events, 0, [self, done](bool typed) {
        if (done)
            done(typed);
        if (self) {
            self->m_busy = false;
            self->typeNext();
        }
    });
}

void PortalRemoteDesktop::sendNext(const std::shared_ptr<std::vector<std::pair<int, bool>>> &events,
    size_t next, std::function<void(bool)> done)
{
    if (next >= events->size()) {
        if (done)
            done(true);
        return;
    }
    const auto [code, down] = events->at(next);
    whenFinished(keycode(code, down), this, [this, events, next, done](QDBusPendingCallWatcher &watcher) {
        if (watcher.isError()) {
            velLog(QStringLiteral("Remote desktop portal: a key was not typed: %1")
                       .arg(watcher.error().message()));
            // Whatever was pressed is released, so no modifier stays down.
            for (size_t i = next + 1; i < events->size(); ++i) {
                if (!events->at(i).second)
                    keycode(events->at(i).first, false);
            }
            if (done)
                done(false);
            return;
        }
        sendNext(events, next + 1, done);
    });
}
