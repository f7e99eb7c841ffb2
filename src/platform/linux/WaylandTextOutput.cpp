/*
 * Pastes text into the focused Wayland window: it owns the clipboard through a data-control device
 * (ext or wlroots) and types the paste shortcut on the virtual keyboard. Requests queue as jobs
 * and are handled one at a time. next may first snapshot the user's clipboard with SnapshotReader.
 * setSelection then offers the text in several text formats, and a sync confirms the compositor
 * took it. The key waits for the desktop's own clipboard readers, typeKey sends it, and the first
 * read after the key confirms the paste. m_phase and the one m_timer drive this chain. finish pops
 * the job, may schedule putting the saved clipboard back once reads go quiet, and starts the next
 * job. Losing the connection drops every protocol object and keeps waiting jobs for the reconnect,
 * when they only go onto the clipboard.
 */
#include "WaylandTextOutput.h"

#include "platform/DesktopSession.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/XWaylandWindows.h"
#include "util/VelLog.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A preference holding a list of extra window classes, passed to terminalWindowClasses on every
// isTerminal call.
const QString kExtraTerminalClassesKey = QStringLiteral("terminalWindowClasses");
// A preference read as a boolean. When true, the user's clipboard is read before each paste and
// put back after a confirmed one.
const QString kRestoreClipboardKey = QStringLiteral("restoreClipboardKey");

// What text targets ask for, most specific first.
const char *const kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};
// Clipboard managers (Klipper, cliphist, clipman…) keep no entry that
// carries this hint.
const QByteArray kManagerHintMime = QByteArrayLiteral("x-kde-passwordManagerHint");
// Offered under kManagerHintMime only when a saved clipboard is to be put back, so the pasted text
// does not stay in a manager's history.
const QByteArray kManagerHintSecret = QByteArrayLiteral("secret");
// How many formats of the user's clipboard are kept at most.
constexpr int kSnapshotMaxFormats = 32;

// Writes the bytes into a reader's pipe without ever blocking the app: what
// the pipe does not take at once is written when it can take more.
void writeToReader(int fd, const QByteArray &bytes)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // EINTR retries. EAGAIN means the pipe is full and the rest goes to the notifier. Any other
    // error, or a write of zero, closes the descriptor and drops the rest.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            ::close(fd);
            return;
        }
        done += n;
    }
    // Everything went in one go, so no notifier is made.
    if (done >= bytes.size()) {
        ::close(fd);
        return;
    }
    // The notifier has no parent. From here it owns closing fd, and it deletes itself once the
    // rest is written or a write fails for real.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    auto rest = std::make_shared<QByteArray>(bytes.mid(done));
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, rest, fd] {
        // Each wake writes what the pipe takes. After a partial write, the unsent tail stays in
        // rest for the next wake.
        const ssize_t n = ::write(fd, rest->constData(), size_t(rest->size()));
        if (n > 0)
            rest->remove(0, n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || rest->isEmpty()) {
            notifier->setEnabled(false);
            ::close(fd);
            notifier->deleteLater();
        }
    });
}

// Why the paste key cannot be typed, and what the user can do about it.
QString noKeyboardReason()
{
    const DesktopSession &session = DesktopSession::current();
    // Only KWin without granted fake input gets the explanation of how to get it; every other case
    // gets the generic message.
    if (session.compositor == QLatin1String("KWin") && !session.hasFakeInput())
        return QStringLiteral(
            "Wayland: KWin has not granted this program its fake input, so the paste key cannot be typed: "
            "the text is left on the clipboard, press Ctrl+V to paste it. KWin grants it only to the "
            "program its desktop entry names by absolute path: start the installed travik-vazade, or "
            "reinstall the package if its desktop entry (travik-vazade.desktop, with "
            "X-KDE-Wayland-Interfaces) is missing");
    return QStringLiteral("Wayland: this compositor has no virtual keyboard for the paste key: the text is "
                          "left on the clipboard, press Ctrl+V to paste it");
}

bool restoreWanted()
{
    // Read anew at each paste, so a change of the preference applies from the next paste on.
    return VelUserDefaults::standardUserDefaults().objectForKey(kRestoreClipboardKey).toBool();
}
} // namespace

// An offer of the compositor: a clipboard (ours or another client's) and the
// formats it comes in.
struct WaylandTextOutput::Offer {
    // An ext_data_control_offer_v1 or a zwlr_data_control_offer_v1, as ext tells. Its user data is
    // this Offer.
    void *proxy = nullptr;
    bool ext = false;
    // Filled by offerMimeType in the order the compositor lists the formats.
    QList<QByteArray> mimeTypes;

    void receive(const QByteArray &mime, int fd) const
    {
        if (ext)
            ext_data_control_offer_v1_receive(
                static_cast<ext_data_control_offer_v1 *>(proxy), mime.constData(), fd);
        else
            zwlr_data_control_offer_v1_receive(
                static_cast<zwlr_data_control_offer_v1 *>(proxy), mime.constData(), fd);
    }
    // Destroys the proxy and the record. Null is ignored, so it can take whatever std::exchange
    // hands back from an empty slot.
    static void destroy(Offer *offer)
    {
        if (!offer)
            return;
        if (offer->ext)
            ext_data_control_offer_v1_destroy(static_cast<ext_data_control_offer_v1 *>(offer->proxy));
        else
            zwlr_data_control_offer_v1_destroy(static_cast<zwlr_data_control_offer_v1 *>(offer->proxy));
        delete offer;
    }
};

namespace {
// Reads every format of a clipboard offer without blocking (all asked for at
// once, so the offer is not used again once the reader is made); answers
// once with what it read and whether that is all of it.
class SnapshotReader : public QObject
{
public:
    using Done = std::function<void(WaylandTextOutput::Formats, bool complete)>;

    // The deadline is armed first, so an owner that never answers still ends the reader. Formats
    // past kSnapshotMaxFormats are not asked for and make the snapshot incomplete: an offer of 40
    // formats reads the first 32 and answers complete=false.
    SnapshotReader(WaylandClient *client, const WaylandTextOutput::Offer &offer, Done done)
        : m_done(std::move(done))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { end(false); });
        m_deadline.start(WaylandTextOutput::kSnapshotTimeoutMs);
        m_complete = offer.mimeTypes.size() <= kSnapshotMaxFormats;
        for (const QByteArray &mime : offer.mimeTypes.mid(0, kSnapshotMaxFormats)) {
            int fds[2];
            // Out of descriptors: the formats already asked for are still read, but the snapshot
            // can no longer be complete.
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                m_complete = false;
                break;
            }
            // The owner gets the write end. Ours is closed right away, so the read end sees end of
            // file once the owner closes its copy.
            offer.receive(mime, fds[1]);
            ::close(fds[1]);
            ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
            auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
            // The slot is made before any data comes, so a format its owner sends empty is still
            // kept, with no bytes.
            const qsizetype index = m_formats.size();
            m_formats.append({mime, QByteArray()});
            m_readers.append(notifier);
            connect(notifier, &QSocketNotifier::activated, this, [this, index] { readable(index); });
        }
        // Sends every receive request now, rather than waiting for some later flush.
        client->flush();
        m_open = m_readers.size();
        // No pipe at all: the reader still answers on a later turn of the event loop, never from
        // inside the constructor.
        if (m_open == 0)
            QTimer::singleShot(0, this, [this] { end(m_complete); });
    }
    // end has normally closed every pipe already; this covers a reader that goes away without end.
    ~SnapshotReader() override
    {
        for (QSocketNotifier *reader : std::as_const(m_readers))
            closeReader(reader);
    }

private:
    static void closeReader(QSocketNotifier *reader)
    {
        // A disabled notifier marks a descriptor as closed, so each one is closed once, even
        // though both end and the destructor walk every reader.
        if (!reader || !reader->isEnabled())
            return;
        reader->setEnabled(false);
        ::close(int(reader->socket()));
    }
    void readable(qsizetype index)
    {
        QSocketNotifier *reader = m_readers.at(index);
        const int fd = int(reader->socket());
        // Reads until the pipe is empty. EAGAIN returns to wait for the next wake; zero, or an
        // error, ends this format.
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                m_formats[index].second.append(buffer, n);
                m_total += n;
                // Past the byte cap, counted over all formats together: the whole snapshot is
                // given up as incomplete, not just this format.
                if (m_total > WaylandTextOutput::kSnapshotMaxBytes) {
                    end(false);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            break; // the end of this format (or the owner gave up on it)
        }
        closeReader(reader);
        // The last format to end finishes the reader, which passes on whether every format was
        // asked for.
        if (--m_open == 0)
            end(m_complete);
    }
    void end(bool complete)
    {
        for (QSocketNotifier *reader : std::as_const(m_readers))
            closeReader(reader);
        m_deadline.stop();
        // The callback runs at most once: exchange empties m_done, so a deadline firing after the
        // last read, or the other way round, changes nothing.
        if (Done done = std::exchange(m_done, nullptr))
            done(std::move(m_formats), complete);
        // Deleted on a later turn of the event loop, because end runs from the reader's own
        // notifier or timer slot.
        deleteLater();
    }

    Done m_done;
    QTimer m_deadline;
    QList<QSocketNotifier *> m_readers;
    // How many formats have not reached their end yet.
    qsizetype m_open = 0;
    qint64 m_total = 0;
    bool m_complete = true;
    WaylandTextOutput::Formats m_formats;
};

// The listeners of an offer and of the device, for both protocols alike.
template<typename OfferProxy> void offerMimeType(void *data, OfferProxy *, const char *mime)
{
    // Appends each format in the order it is announced, duplicates included; SnapshotReader asks
    // for them in that order.
    static_cast<WaylandTextOutput::Offer *>(data)->mimeTypes.append(QByteArray(mime));
}
} // namespace

WaylandTextOutput::WaylandTextOutput(WaylandClient *client)
    : m_client(client)
    , m_timer(new QTimer(this))
    , m_restoreTimer(new QTimer(this))
{
    // A reader that closes its end of the pipe early must not end the app.
    std::signal(SIGPIPE, SIG_IGN);
    m_timer->setSingleShot(true);
    // One timer serves every phase. What a timeout means is decided when it fires, from m_phase,
    // and each phase starts the timer with its own interval.
    connect(m_timer, &QTimer::timeout, this, [this] {
        switch (m_phase) {
        // The compositor never confirmed the selection, so the job fails.
        case Phase::Selecting:
            velLog(QStringLiteral("复制到粘贴板失败！"));
            velLog(QStringLiteral("Wayland: the compositor did not take the new clipboard within %1 ms")
                       .arg(kSelectionTimeoutMs));
            finish(Result::Failed);
            break;
        // The wait for the desktop's readers ran out: holdDone takes the count it saw and types
        // the key anyway.
        case Phase::Holding:
            holdDone();
            break;
        // The key was typed, but nothing read the clipboard after it, so the text is left there
        // for the user.
        case Phase::Reading:
            velLog(QStringLiteral(
                "Wayland: %1 sent to %2, which did not read the clipboard: the text stays there")
                       .arg(m_terminalKey,
                           m_client->activeAppId().isEmpty() ? QStringLiteral("the focused window")
                                                             : m_client->activeAppId()));
            finish(Result::ClipboardOnly);
            break;
        // Idle and Snapshot never start this timer; a timeout left over after a phase change does
        // nothing.
        default:
            break;
        }
    });
    m_restoreTimer->setSingleShot(true);
    // The interval is fixed. Each start, from restoreLater or from serve, begins the quiet period
    // again.
    m_restoreTimer->setInterval(kRestoreQuietMs);
    connect(m_restoreTimer, &QTimer::timeout, this, &WaylandTextOutput::restore);

    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        // The compositor did not come back in time: what waited is not lost
        // (the caller keeps it), but it was not put anywhere.
        velLog(QStringLiteral("Wayland: no connection to the compositor within %1 ms: %2 waiting paste(s) "
                              "failed")
                   .arg(kReconnectWaitMs)
                   .arg(m_jobs.size()));
        // Each finish pops one job and reports Failed. The next it defers does nothing while the
        // connection is down.
        while (!m_jobs.empty())
            finish(Result::Failed);
    });
    if (m_client) {
        connect(m_client, &WaylandClient::disconnected, this, &WaylandTextOutput::connectionLost);
        connect(m_client, &WaylandClient::reconnected, this, &WaylandTextOutput::connectionBack);
    }
    bindDevice();
}

void WaylandTextOutput::bindDevice()
{
    // Without a seat nothing is bound, and every paste fails until a reconnection binds again.
    if (!m_client || !m_client->seat())
        return;
    // ext-data-control where offered (the standard one), else wlroots' own.
    if (m_client->extDataControl()) {
        // Static tables shared by every instance. This object is the device's user data, and each
        // Offer is the user data of its offer proxy.
        static const ext_data_control_device_v1_listener listener = [] {
            ext_data_control_device_v1_listener l {};
            // Every announced offer gets a heap Offer. It is freed when selectionOffered replaces
            // it, at once for primary selections, or in dropDevice.
            l.data_offer = [](void *, ext_data_control_device_v1 *, ext_data_control_offer_v1 *proxy) {
                static const ext_data_control_offer_v1_listener offerListener
                    = {offerMimeType<ext_data_control_offer_v1>};
                ext_data_control_offer_v1_add_listener(proxy, &offerListener, new Offer {proxy, true, {}});
            };
            // A null offer means the clipboard is empty; selectionOffered still marks the
            // selection as known.
            l.selection = [](void *data, ext_data_control_device_v1 *, ext_data_control_offer_v1 *proxy) {
                static_cast<WaylandTextOutput *>(data)->selectionOffered(
                    proxy ? static_cast<Offer *>(ext_data_control_offer_v1_get_user_data(proxy)) : nullptr);
            };
            // The compositor has ended the device. It is destroyed here and its pointer cleared,
            // so later pastes find no device and fail.
            l.finished = [](void *data, ext_data_control_device_v1 *device) {
                static_cast<WaylandTextOutput *>(data)->m_extDevice = nullptr;
                ext_data_control_device_v1_destroy(device);
            };
            // Primary-selection offers are not used: each is destroyed as soon as it is announced.
            l.primary_selection = [](void *, ext_data_control_device_v1 *, ext_data_control_offer_v1 *proxy) {
                if (proxy)
                    Offer::destroy(static_cast<Offer *>(ext_data_control_offer_v1_get_user_data(proxy)));
            };
            return l;
        }();
        m_extDevice
            = ext_data_control_manager_v1_get_data_device(m_client->extDataControl(), m_client->seat());
        ext_data_control_device_v1_add_listener(m_extDevice, &listener, this);
    } else if (m_client->wlrDataControl()) {
        // The same four handlers, for the wlroots protocol.
        static const zwlr_data_control_device_v1_listener listener = [] {
            zwlr_data_control_device_v1_listener l {};
            l.data_offer = [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *proxy) {
                static const zwlr_data_control_offer_v1_listener offerListener
                    = {offerMimeType<zwlr_data_control_offer_v1>};
                zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, new Offer {proxy, false, {}});
            };
            l.selection = [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *proxy) {
                static_cast<WaylandTextOutput *>(data)->selectionOffered(
                    proxy ? static_cast<Offer *>(zwlr_data_control_offer_v1_get_user_data(proxy)) : nullptr);
            };
            l.finished = [](void *data, zwlr_data_control_device_v1 *device) {
                static_cast<WaylandTextOutput *>(data)->m_wlrDevice = nullptr;
                zwlr_data_control_device_v1_destroy(device);
            };
            l.primary_selection = [](void *, zwlr_data_control_device_v1 *,
                                      zwlr_data_control_offer_v1 *proxy) {
                if (proxy)
                    Offer::destroy(static_cast<Offer *>(zwlr_data_control_offer_v1_get_user_data(proxy)));
            };
            return l;
        }();
        m_wlrDevice
            = zwlr_data_control_manager_v1_get_data_device(m_client->wlrDataControl(), m_client->seat());
        zwlr_data_control_device_v1_add_listener(m_wlrDevice, &listener, this);
    }
    // The keyboard is made now, not at the first paste: the seat must have a
    // keyboard before the user's next window can take the focus.
    m_client->virtualKeyboard();
    // Sends the device and keyboard requests now, so the first selection event can come in before
    // the first paste.
    m_client->flush();
}

void WaylandTextOutput::connectionLost()
{
    // Everything made on the old connection goes with it. The paste under
    // way and those that come meanwhile wait for the compositor to be back;
    // then their text is put on the clipboard, without a key: the window
    // the user works in may have changed meanwhile.
    m_timer->stop();
    m_restoreTimer->stop();
    m_disconnected = true;
    if (!m_jobs.empty())
        m_jobs.front().clipboardOnly = true;
    // The rest of the chain's state belonged to the old connection and is reset.
    m_phase = Phase::Idle;
    m_probing = false;
    m_restorePending = false;
    m_saved = false;
    m_userClipboard.clear();
    dropDevice();
    // The new device has to report its first selection again, and the desktop's readers are
    // counted afresh.
    m_selectionKnown = false;
    m_desktopReaders = 0;
    // Made invalid, so the first paste on the new connection probes for the desktop's readers
    // straight away.
    m_lastProbe.invalidate();
    // The wait is started only for jobs already queued; pasteThen starts it for jobs that come
    // later.
    if (!m_jobs.empty())
        m_reconnectTimer->start(kReconnectWaitMs);
}

void WaylandTextOutput::connectionBack()
{
    m_disconnected = false;
    m_reconnectTimer->stop();
    bindDevice();
    // Jobs from before the break, and those queued during it, all go onto the clipboard only.
    for (Job &job : m_jobs)
        job.clipboardOnly = true;
    // If a job was under way, connectionLost left the phase Idle, so the queue starts again from
    // its front.
    if (m_phase == Phase::Idle && !m_jobs.empty())
        next();
}

WaylandTextOutput::~WaylandTextOutput()
{
    m_timer->stop();
    // Callers still waiting are told ClipboardOnly, before the devices are destroyed.
    for (Job &job : m_jobs) {
        if (job.done)
            job.done(Result::ClipboardOnly);
    }
    m_jobs.clear();
    dropDevice();
    if (m_client)
        m_client->flush();
}

void WaylandTextOutput::dropDevice()
{
    // The source goes first, then the offer held, then the device they came from.
    dropSource();
    Offer::destroy(std::exchange(m_selectionOffer, nullptr));
    if (m_extDevice)
        ext_data_control_device_v1_destroy(m_extDevice);
    if (m_wlrDevice)
        zwlr_data_control_device_v1_destroy(m_wlrDevice);
    m_extDevice = nullptr;
    m_wlrDevice = nullptr;
}

bool WaylandTextOutput::isTerminal(const QString &appId)
{
    // An empty id never matches. The id is lowercased before the lookup, and the preference is
    // read on every call.
    if (appId.isEmpty())
        return false;
    const QStringList terminals = terminalWindowClasses(
        VelUserDefaults::standardUserDefaults().objectForKey(kExtraTerminalClassesKey).toStringList());
    return terminals.contains(appId.toLower());
}

void WaylandTextOutput::selectionOffered(Offer *offer)
{
    m_selectionKnown = true;
    // The same offer announced again is kept. A new one replaces the old one, which is destroyed,
    // so only the latest offer is ever held.
    if (m_selectionOffer != offer)
        Offer::destroy(std::exchange(m_selectionOffer, offer));
}

void WaylandTextOutput::dropSource()
{
    if (m_extSource)
        ext_data_control_source_v1_destroy(m_extSource);
    if (m_wlrSource)
        zwlr_data_control_source_v1_destroy(m_wlrSource);
    m_extSource = nullptr;
    m_wlrSource = nullptr;
}

void WaylandTextOutput::sourceCancelled()
{
    // Another client (the user copying, a clipboard manager taking the
    // selection over) owns the clipboard now: nothing is put back over it.
    dropSource();
    if (m_restorePending) {
        m_restorePending = false;
        m_restoreTimer->stop();
        m_saved = false;
        m_userClipboard.clear();
        velLog(
            QStringLiteral("Wayland: the clipboard changed after the paste: the user's earlier clipboard is "
                           "not put back over it"));
    }
}

// Called for every read of our clipboard, by any client. A format we do not serve gets an empty
// answer, which still counts as a read.
void WaylandTextOutput::serve(const QByteArray &mime, int fd)
{
    ++m_reads;
    QByteArray bytes;
    for (const auto &format : std::as_const(m_served)) {
        if (format.first == mime) {
            bytes = format.second;
            break;
        }
    }
    writeToReader(fd, bytes);
    // While a restore waits, each read restarts the quiet period. Reads later than
    // kRestoreLatestMs - kRestoreQuietMs after confirmation no longer push it back, so the restore
    // comes by kRestoreLatestMs at the latest.
    if (m_restorePending && m_sinceConfirmed.elapsed() < kRestoreLatestMs - kRestoreQuietMs)
        m_restoreTimer->start(); // the reader is still at it: wait until it is quiet
    // While holding for known readers, reaching their count since setSelection types the key
    // early; while probing, reads are only counted until the timer ends. While Reading, any read
    // after the key confirms the paste.
    if (m_phase == Phase::Holding && !m_probing && m_reads - m_readsAtSet >= m_desktopReaders)
        typeKey();
    else if (m_phase == Phase::Reading && m_reads > m_readsBefore)
        finish(Result::Pasted);
}

// Replaces our source with a new one offering each format, and m_served is what serve answers
// with. Returns false when there is no device, else whether the flush went through.
bool WaylandTextOutput::offerSource(const Formats &formats)
{
    dropSource();
    m_served = formats;
    if (m_extDevice) {
        static const ext_data_control_source_v1_listener listener
            = {[](void *data, ext_data_control_source_v1 *, const char *mime, int32_t fd) {
                   static_cast<WaylandTextOutput *>(data)->serve(QByteArray(mime), fd);
               },
                [](void *data, ext_data_control_source_v1 *) {
                    static_cast<WaylandTextOutput *>(data)->sourceCancelled();
                }};
        m_extSource = ext_data_control_manager_v1_create_data_source(m_client->extDataControl());
        ext_data_control_source_v1_add_listener(m_extSource, &listener, this);
        for (const auto &format : formats)
            ext_data_control_source_v1_offer(m_extSource, format.first.constData());
        // An empty list sets a null selection, which clears the clipboard.
        ext_data_control_device_v1_set_selection(m_extDevice, formats.isEmpty() ? nullptr : m_extSource);
    } else if (m_wlrDevice) {
        static const zwlr_data_control_source_v1_listener listener
            = {[](void *data, zwlr_data_control_source_v1 *, const char *mime, int32_t fd) {
                   static_cast<WaylandTextOutput *>(data)->serve(QByteArray(mime), fd);
               },
                [](void *data, zwlr_data_control_source_v1 *) {
                    static_cast<WaylandTextOutput *>(data)->sourceCancelled();
                }};
        m_wlrSource = zwlr_data_control_manager_v1_create_data_source(m_client->wlrDataControl());
        zwlr_data_control_source_v1_add_listener(m_wlrSource, &listener, this);
        for (const auto &format : formats)
            zwlr_data_control_source_v1_offer(m_wlrSource, format.first.constData());
        zwlr_data_control_device_v1_set_selection(m_wlrDevice, formats.isEmpty() ? nullptr : m_wlrSource);
    } else {
        return false;
    }
    if (formats.isEmpty())
        dropSource(); // the clipboard was empty: it is emptied again
    return m_client->flush();
}

TextOutput::Result WaylandTextOutput::paste(const QString &text)
{
    // The direct entry point. It queues the text with no callback and answers ClipboardOnly at
    // once, because the key's outcome is known only later; it answers Failed only when there is no
    // device.
    if (!m_extDevice && !m_wlrDevice) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return Result::Failed;
    }
    pasteThen(text, nullptr);
    return Result::ClipboardOnly;
}

void WaylandTextOutput::pasteThen(const QString &text, Done done)
{
    // One paste at a time, in the order they came: each text is on the
    // clipboard while its own key is typed and read.
    m_jobs.push_back(Job {text, std::move(done), m_disconnected});
    if (m_disconnected) {
        if (!m_reconnectTimer->isActive())
            m_reconnectTimer->start(kReconnectWaitMs);
        return;
    }
    // Only the first job starts the chain; finish takes the later ones in turn.
    if (m_phase == Phase::Idle && m_jobs.size() == 1)
        next();
}

void WaylandTextOutput::next()
{
    if (m_jobs.empty() || m_phase != Phase::Idle || m_disconnected)
        return;
    if (m_jobs.front().clipboardOnly) {
        // Asked for while the compositor was away: onto the clipboard only.
        m_saved = false;
        m_userClipboard.clear();
        setSelection();
        return;
    }
    if (!m_extDevice && !m_wlrDevice) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        finish(Result::Failed);
        return;
    }
    // With restoring off, any restore still pending runs first, putting the user's clipboard back
    // before this text replaces it, and no snapshot is taken.
    if (!restoreWanted()) {
        if (m_restorePending)
            restore();
        m_saved = false;
        m_userClipboard.clear();
        setSelection();
        return;
    }
    // The saved m_userClipboard is kept as it is; a new snapshot would only read our own text.
    if (m_restorePending && (m_extSource || m_wlrSource)) {
        // The user's clipboard has not been put back yet: it is still the
        // one to give back after this paste.
        m_restorePending = false;
        m_restoreTimer->stop();
        setSelection();
        return;
    }
    m_phase = Phase::Snapshot;
    takeSnapshot();
}

void WaylandTextOutput::takeSnapshot()
{
    if (!m_selectionKnown) {
        // The device is new: its first word on the clipboard is still on the
        // way (after it has handled everything asked so far, the compositor
        // has told it, or the clipboard is empty).
        QPointer<WaylandTextOutput> self(this);
        // The sync callback runs once the compositor has answered everything sent before it, by
        // which time any selection event has arrived. A phase change meanwhile, from finish or a
        // lost connection, drops it.
        m_client->sync([self] {
            if (!self || self->m_phase != Phase::Snapshot)
                return;
            self->m_selectionKnown = true;
            self->takeSnapshot();
        });
        return;
    }
    // An empty clipboard makes a complete snapshot with no formats; restoring it later clears the
    // clipboard again.
    if (!m_selectionOffer || m_selectionOffer->mimeTypes.isEmpty()) {
        snapshotTaken({}, true);
        return;
    }
    QPointer<WaylandTextOutput> self(this);
    // The reader deletes itself. The QPointer keeps a callback that fires after this object is
    // gone from touching it.
    new SnapshotReader(m_client, *m_selectionOffer, [self](Formats formats, bool complete) {
        if (self)
            self->snapshotTaken(std::move(formats), complete);
    });
}

void WaylandTextOutput::snapshotTaken(Formats formats, bool complete)
{
    // A snapshot that comes back after the phase has moved on is ignored.
    if (m_phase != Phase::Snapshot)
        return;
    m_saved = complete;
    // An incomplete snapshot is dropped whole: a partial clipboard is never put back.
    m_userClipboard = complete ? std::move(formats) : Formats();
    // Logged once for each object.
    if (!complete && !m_toldSnapshot) {
        m_toldSnapshot = true;
        velLog(QStringLiteral("Wayland: the clipboard could not be read in time (its owner did not answer "
                              "within %1 ms, or it is over %2 MiB): it is not given back after the paste")
                   .arg(kSnapshotTimeoutMs)
                   .arg(kSnapshotMaxBytes / (1024 * 1024)));
    }
    setSelection();
}

void WaylandTextOutput::setSelection()
{
    const QByteArray text = m_jobs.front().text.toUtf8();
    Formats formats;
    // Every text format carries the same UTF-8 bytes.
    for (const char *mime : kMimeTypes)
        formats.append({QByteArray(mime), text});
    if (m_saved)
        formats.append({kManagerHintMime, kManagerHintSecret});
    // Reads are counted from here for this selection.
    m_readsAtSet = m_reads;
    if (!offerSource(formats)) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        finish(Result::Failed);
        return;
    }
    m_phase = Phase::Selecting;
    // The generation ties the sync reply to this selection: the reply to an earlier setSelection,
    // arriving after a newer one, is ignored by selectionHandled.
    const quint64 generation = ++m_generation;
    QPointer<WaylandTextOutput> self(this);
    m_client->sync([self, generation] {
        if (self)
            self->selectionHandled(generation);
    });
    m_timer->start(kSelectionTimeoutMs);
}

void WaylandTextOutput::selectionHandled(quint64 generation)
{
    // Old replies, and replies after a timeout or a failure, end here.
    if (generation != m_generation || m_phase != Phase::Selecting)
        return;
    m_timer->stop();
    // Once the compositor has handled it, the selection is ours unless it
    // already cancelled the source.
    if (!m_extSource && !m_wlrSource) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        finish(Result::Failed);
        return;
    }
    // Clipboard-only jobs end once the compositor holds the text.
    if (!m_jobs.empty() && m_jobs.front().clipboardOnly) {
        finish(Result::ClipboardOnly);
        return;
    }
    // The desktop's own readers take every new clipboard a moment after it
    // is set: the key waits for them (bounded), and now and then it waits a
    // little to learn whether there are any.
    const int seen = m_reads - m_readsAtSet;
    // When readers are known and all have read, the key is typed now. Otherwise it holds until
    // they have, when serve types it, or until kReadersWaitMs.
    if (m_desktopReaders > 0) {
        if (seen >= m_desktopReaders) {
            typeKey();
            return;
        }
        m_probing = false;
        m_phase = Phase::Holding;
        m_timer->start(kReadersWaitMs);
        return;
    }
    // With no readers known, it probes at most once every kProbeEveryMs, holding kProbeMs to count
    // reads. For example, two reads during a probe make later pastes wait for two.
    if (!m_lastProbe.isValid() || m_lastProbe.elapsed() >= kProbeEveryMs) {
        m_lastProbe.start();
        m_probing = true;
        m_phase = Phase::Holding;
        m_timer->start(kProbeMs);
        return;
    }
    typeKey();
}

void WaylandTextOutput::holdDone()
{
    // The reads seen during the hold become the new expected count, whether it was a probe or a
    // wait. A wait that timed out with fewer reads lowers the count, and zero means no waiting
    // until the next probe.
    const int seen = m_reads - m_readsAtSet;
    if (seen != m_desktopReaders)
        velLog(seen > 0 ? QStringLiteral("Wayland: the desktop reads every new clipboard by itself (%1 "
                                         "reads, a clipboard manager): the paste key waits for those reads")
                              .arg(seen)
                        : QStringLiteral("Wayland: the desktop no longer reads every new clipboard"));
    m_desktopReaders = seen;
    m_probing = false;
    typeKey();
}

void WaylandTextOutput::typeKey()
{
    m_timer->stop();
    WaylandKeyboard *keyboard = m_client->virtualKeyboard();
    if (!keyboard) {
        // Logged once for each object; the text stays on the clipboard.
        if (!m_toldNoKeyboard) {
            m_toldNoKeyboard = true;
            velLog(noKeyboardReason());
        }
        finish(Result::ClipboardOnly);
        return;
    }
    // Terminals matched by app id get Ctrl+Shift+V, everything else Ctrl+V, unless an XWayland
    // window class below decides otherwise.
    PasteKeystroke keystroke
        = isTerminal(m_client->activeAppId()) ? PasteKeystroke::CtrlShiftV : PasteKeystroke::CtrlV;
    // A window of XWayland is known by its X11 class, as on X11; the xterm
    // family pastes PRIMARY, which is owned on the X side.
    QPointer<WaylandTextOutput> self(this);
    if (XWaylandWindows *x11 = XWaylandWindows::shared()) {
        if (const QStringList windowClass = x11->focusedWindowClass(m_client->activeAppId());
            !windowClass.isEmpty())
            keystroke = XWaylandWindows::pasteKeystroke(windowClass);
        // Shift+Insert needs the text on PRIMARY; if that cannot be set, Ctrl+Shift+V is typed
        // instead. A read of PRIMARY confirms the paste while Reading, just as a clipboard read
        // does.
        if (keystroke == PasteKeystroke::ShiftInsert && !x11->setPrimary(m_jobs.front().text, [self] {
                if (self && self->m_phase == Phase::Reading)
                    self->finish(Result::Pasted);
            }))
            keystroke = PasteKeystroke::CtrlShiftV;
    }
    const bool shiftInsert = keystroke == PasteKeystroke::ShiftInsert;
    m_terminalKey = shiftInsert                   ? QStringLiteral("Shift+Insert")
        : keystroke == PasteKeystroke::CtrlShiftV ? QStringLiteral("Ctrl+Shift+V")
                                                  : QStringLiteral("Ctrl+V");
    // Shift+Insert holds Shift. Ctrl+Shift+V holds Ctrl, then Shift. Ctrl+V holds Ctrl.
    std::vector<uint32_t> modifiers {shiftInsert ? WaylandKeyboard::kLeftShift : WaylandKeyboard::kLeftCtrl};
    if (keystroke == PasteKeystroke::CtrlShiftV)
        modifiers.push_back(WaylandKeyboard::kLeftShift);
    // Only reads after the key count: the ones before were the desktop's.
    m_readsBefore = m_reads;
    // If a press or the flush fails, the text is left on the clipboard for the user.
    if (!keyboard->shortcut(modifiers, shiftInsert ? WaylandKeyboard::kInsert : WaylandKeyboard::kV)) {
        finish(Result::ClipboardOnly);
        return;
    }
    m_phase = Phase::Reading;
    m_timer->start(kReadTimeoutMs);
}

void WaylandTextOutput::finish(Result result)
{
    // The phase is made Idle and the timer stopped first, so a late timeout cannot reach a
    // finished job.
    m_timer->stop();
    m_phase = Phase::Idle;
    m_probing = false;
    if (m_jobs.empty())
        return;
    // The job is taken out before its callback runs, so a callback that queues another paste sees
    // a queue without this one.
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    if (m_saved) {
        // The clipboard is put back only after a confirmed paste, and only while our source still
        // owns the clipboard.
        if (result == Result::Pasted && (m_extSource || m_wlrSource)) {
            restoreLater();
        } else {
            // Not confirmed: the text stays on the clipboard for Ctrl+V.
            m_saved = false;
            m_userClipboard.clear();
            if (result != Result::Pasted)
                velLog(QStringLiteral(
                    "Wayland: the paste was not confirmed: the text stays on the clipboard, the earlier "
                    "clipboard is not put back"));
        }
    }
    if (job.done)
        job.done(result);
    // The next job starts on a later turn of the event loop; the phase check covers a callback
    // that has already started one.
    if (m_phase == Phase::Idle && !m_jobs.empty())
        QTimer::singleShot(0, this, &WaylandTextOutput::next);
}

void WaylandTextOutput::restoreLater()
{
    m_restorePending = true;
    // Marks when the paste was confirmed, so that serve stops putting the restore off once
    // kRestoreLatestMs draws near.
    m_sinceConfirmed.start();
    m_restoreTimer->start();
}

void WaylandTextOutput::restore()
{
    m_restoreTimer->stop();
    if (!m_restorePending)
        return;
    m_restorePending = false;
    const bool stillOurs = m_extSource || m_wlrSource;
    const Formats formats = std::exchange(m_userClipboard, {});
    m_saved = false;
    // Another client took the clipboard meanwhile: the saved formats are thrown away rather than
    // put over it.
    if (!stillOurs)
        return;
    // The saved formats are served by a new source of ours; an empty snapshot clears the clipboard
    // instead.
    offerSource(formats);
    velLog(QStringLiteral("Wayland: the clipboard the user had before the paste is back (%1 formats)")
               .arg(formats.size()));
}
