#include "PortalTextOutput.h"

#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/XWaylandWindows.h"
#include "util/VelLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QWindow>

namespace {
// The clipboard's text that tells when a window reads it: Qt asks it for
// the data each time another client (here: XWayland, for the focused
// window) requests the selection.
class ReadCountingMimeData : public QMimeData
{
public:
    explicit ReadCountingMimeData(std::function<void()> onRead)
        : m_onRead(std::move(onRead))
    {
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_onRead)
            m_onRead();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> m_onRead;
};
} // namespace

PortalTextOutput::PortalTextOutput(std::unique_ptr<PortalRemoteDesktop> keys)
    : m_keys(std::move(keys))
    , m_readTimer(new QTimer(this))
    , m_keyHold(new QTimer(this))
{
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(kReadTimeoutMs);
    m_keyHold->setSingleShot(true);
    m_keyHold->setInterval(kDesktopReadWaitMs);
    connect(m_keyHold, &QTimer::timeout, this, &PortalTextOutput::sendKey);
    m_keys->setFirstKeysGate([this](std::function<void(bool)> ready) { giveFocusBack(std::move(ready)); });
    connect(m_readTimer, &QTimer::timeout, this, [this] {
        if (m_waiting && m_waiting->keyAgain) {
            // The first keys of a new session may reach no window: the
            // focus was still on its way back from the consent dialog, or
            // the desktop dropped them.
            --m_waiting->keyAgain;
            m_waiting->typed = false;
            velLog(QStringLiteral("Remote desktop portal: the first Ctrl+V of the session was not read: "
                                  "typed once more"));
            sendKey();
            return;
        }
        velLog(QStringLiteral("Remote desktop portal: Ctrl+V sent, but the focused window did not read the "
                              "clipboard: the text stays there"));
        finish(Result::ClipboardOnly);
    });
}

PortalTextOutput::~PortalTextOutput()
{
    if (m_waiting && m_waiting->done)
        m_waiting->done(Result::ClipboardOnly);
    m_waiting.reset();
    for (Queued &queued : m_queue) {
        if (queued.done)
            queued.done(Result::Failed); // never put on the clipboard
    }
}

bool PortalTextOutput::setClipboard(const QString &text)
{
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::clipboard()
        : nullptr;
    if (!clipboard)
        return false;
    const quint64 generation = ++m_generation;
    QPointer<PortalTextOutput> self(this);
    auto *data = new ReadCountingMimeData([self, generation] {
        if (self)
            self->read(generation);
    });
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // Terminals of the xterm family paste the PRIMARY selection; a read of
    // it is as good a sign of the paste.
    if (clipboard->supportsSelection()) {
        auto *primary = new ReadCountingMimeData([self, generation] {
            if (self)
                self->read(generation);
        });
        primary->setText(text);
        clipboard->setMimeData(primary, QClipboard::Selection);
    }
    return clipboard->ownsClipboard();
}

TextOutput::Result PortalTextOutput::paste(const QString &text)
{
    pasteThen(text, nullptr);
    return m_waiting ? Result::ClipboardOnly : Result::Failed;
}

void PortalTextOutput::pasteThen(const QString &text, Done done)
{
    // One paste at a time, in the order they came: one that comes while the
    // last still waits (for the consent dialog, its key or its read) waits
    // its turn, so that each text is on the clipboard when its own key is
    // typed, and none is typed twice.
    if (m_waiting || !m_queue.empty()) {
        m_queue.push_back(Queued {text, std::move(done)});
        return;
    }
    start(text, std::move(done));
}

void PortalTextOutput::start(const QString &text, Done done)
{
    if (!setClipboard(text)) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        if (done)
            done(Result::Failed);
        startQueuedLater();
        return;
    }
    m_waiting = std::make_unique<Waiting>(Waiting {m_generation, m_reads, 1, false, false,
        QGuiApplication::focusWindow() != nullptr, 0, std::move(done)});
    // GNOME's own clipboard manager reads every new clipboard once, by
    // itself, a few tens of ms after it is set (to keep it when its owner
    // quits). Where that was seen, the key waits for that read (bounded), so
    // that it cannot pass for the focused window's.
    if (m_desktopReadsFirst && m_keys->state() == PortalRemoteDesktop::State::Started) {
        m_waiting->holdingKey = true;
        m_keyHold->start();
        return;
    }
    sendKey();
}

void PortalTextOutput::sendKey()
{
    m_keyHold->stop();
    if (!m_waiting)
        return;
    m_waiting->holdingKey = false;
    QPointer<PortalTextOutput> self(this);
    const quint64 generation = m_waiting->generation;
    // The windows of XWayland (the app's own windows are there too) are
    // known by their X11 class: terminals take their own paste key, as on X11.
    std::vector<int> modifiers {PortalRemoteDesktop::kLeftCtrl};
    int key = PortalRemoteDesktop::kV;
    if (XWaylandWindows *x11 = XWaylandWindows::shared()) {
        const QStringList windowClass = x11->focusedWindowClass(QString());
        const PasteKeystroke keystroke
            = windowClass.isEmpty() ? PasteKeystroke::CtrlV : XWaylandWindows::pasteKeystroke(windowClass);
        if (keystroke == PasteKeystroke::CtrlShiftV) {
            modifiers.push_back(PortalRemoteDesktop::kLeftShift);
        } else if (keystroke == PasteKeystroke::ShiftInsert) {
            modifiers = {PortalRemoteDesktop::kLeftShift};
            key = PortalRemoteDesktop::kInsert;
        }
    }
    m_keys->shortcut(
        modifiers, key,
        [self, generation](bool typed) {
            if (self)
                self->keyTyped(generation, typed);
        },
        [self, generation] {
            if (self && self->m_waiting && self->m_waiting->generation == generation)
                self->typing();
        });
}

void PortalTextOutput::keyTyped(quint64 generation, bool typed)
{
    if (!m_waiting || m_waiting->generation != generation)
        return;
    if (!typed) {
        if (!m_toldNoKeys) {
            m_toldNoKeys = true;
            velLog(QStringLiteral(
                "Remote desktop portal: the paste key cannot be typed (%1): the text is left on "
                "the clipboard, press Ctrl+V to paste it")
                       .arg(m_keys->failure().isEmpty() ? QStringLiteral("no session") : m_keys->failure()));
        }
        finish(Result::ClipboardOnly);
        return;
    }
    m_waiting->typed = true;
    if (m_reads - m_waiting->readsBefore >= m_waiting->readsNeeded)
        finish(Result::Pasted);
    else
        m_readTimer->start();
}

void PortalTextOutput::typing()
{
    // Only reads after the paste key count; one before it was the desktop's.
    if (m_reads > m_waiting->readsBefore)
        m_desktopReadsFirst = true;
    m_waiting->readsBefore = m_reads;
}

void PortalTextOutput::read(quint64 generation)
{
    if (generation != m_generation)
        return;
    ++m_reads;
    if (m_waiting && m_waiting->holdingKey) {
        sendKey();
        return;
    }
    if (m_waiting && m_waiting->typed && m_reads - m_waiting->readsBefore >= m_waiting->readsNeeded)
        finish(Result::Pasted);
}

void PortalTextOutput::finish(Result result)
{
    m_readTimer->stop();
    m_keyHold->stop();
    const std::unique_ptr<Waiting> waiting = std::move(m_waiting);
    if (waiting && waiting->done)
        waiting->done(result);
    startQueuedLater();
}

void PortalTextOutput::startQueuedLater()
{
    if (m_queue.empty() || m_waiting)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_waiting || m_queue.empty())
            return;
        Queued queued = std::move(m_queue.front());
        m_queue.pop_front();
        start(queued.text, std::move(queued.done));
    });
}

void PortalTextOutput::giveFocusBack(std::function<void(bool)> ready)
{
    // The consent dialog has just closed, and the desktop gave the focus to
    // the window of its choice: on GNOME that can be the app's own main
    // window (open behind the user's), so Ctrl+V would paste into the app.
    // Where the user was elsewhere when the text came, the app's window
    // steps aside (minimized) and the key waits until the focus has left
    // the app; if it does not leave, nothing is typed.
    QWindow *own = QGuiApplication::focusWindow();
    // Closing, the dialog hands the focus back a moment later, and a new
    // session's first keys may be dropped: an unread first key is typed
    // again (a few times).
    if (m_waiting)
        m_waiting->keyAgain = kFirstKeyRetries;
    if (!own || !m_waiting || m_waiting->appHadFocus) {
        ready(true);
        return;
    }
    while (QWindow *parent = own->parent(QWindow::IncludeTransients))
        own = parent;
    velLog(QStringLiteral("Remote desktop portal: the consent dialog gave the focus to the app's window "
                          "\"%1\": it is minimized so that the paste goes to the window the user was in")
               .arg(own->title()));
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    auto settle = std::make_shared<std::function<void(bool)>>(std::move(ready));
    const auto finishWait = [this, wait, settle](bool type) {
        if (!*settle)
            return;
        const std::function<void(bool)> go = std::exchange(*settle, nullptr);
        wait->deleteLater();
        if (!type) {
            velLog(QStringLiteral("Remote desktop portal: the focus stayed in the app's window: no key is "
                                  "typed, the text stays on the clipboard"));
            finish(Result::ClipboardOnly);
        }
        go(type);
    };
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, wait, [finishWait](QWindow *focus) {
        if (!focus)
            finishWait(true);
    });
    connect(wait, &QTimer::timeout, this,
        [finishWait] { finishWait(QGuiApplication::focusWindow() == nullptr); });
    wait->start(kFocusBackTimeoutMs);
    own->showMinimized();
}
