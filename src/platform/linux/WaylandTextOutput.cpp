#include "WaylandTextOutput.h"

#include "platform/DesktopSession.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/WaylandClient.h"
#include "util/VelLog.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kExtraTerminalClassesKey = QStringLiteral("terminalWindowClasses");

// What text targets ask for, most specific first.
const char *const kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// Writes the text into a reader's pipe without ever blocking the app: what
// the pipe does not take at once is written when it can take more.
void writeToReader(int fd, const QByteArray &bytes)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
    if (done >= bytes.size()) {
        ::close(fd);
        return;
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    auto rest = std::make_shared<QByteArray>(bytes.mid(done));
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, rest, fd] {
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
} // namespace

WaylandTextOutput::WaylandTextOutput(WaylandClient *client)
    : m_client(client)
{
    if (!m_client || !m_client->seat())
        return;
    // ext-data-control where offered (the standard one), else wlroots' own.
    if (m_client->extDataControl()) {
        static const ext_data_control_device_v1_listener listener = [] {
            ext_data_control_device_v1_listener l {};
            l.data_offer = [](void *, ext_data_control_device_v1 *, ext_data_control_offer_v1 *offer) {
                static const ext_data_control_offer_v1_listener offerListener
                    = {[](void *, ext_data_control_offer_v1 *, const char *) {}};
                ext_data_control_offer_v1_add_listener(offer, &offerListener, nullptr);
            };
            l.selection = [](void *data, ext_data_control_device_v1 *, ext_data_control_offer_v1 *offer) {
                auto *self = static_cast<WaylandTextOutput *>(data);
                if (self->m_selectionOffer && self->m_selectionOffer != offer)
                    ext_data_control_offer_v1_destroy(
                        static_cast<ext_data_control_offer_v1 *>(self->m_selectionOffer));
                self->m_selectionOffer = offer;
            };
            l.finished = [](void *data, ext_data_control_device_v1 *device) {
                static_cast<WaylandTextOutput *>(data)->m_extDevice = nullptr;
                ext_data_control_device_v1_destroy(device);
            };
            l.primary_selection = [](void *, ext_data_control_device_v1 *, ext_data_control_offer_v1 *offer) {
                if (offer)
                    ext_data_control_offer_v1_destroy(offer);
            };
            return l;
        }();
        m_extDevice
            = ext_data_control_manager_v1_get_data_device(m_client->extDataControl(), m_client->seat());
        ext_data_control_device_v1_add_listener(m_extDevice, &listener, this);
    } else if (m_client->wlrDataControl()) {
        static const zwlr_data_control_device_v1_listener listener = [] {
            zwlr_data_control_device_v1_listener l {};
            l.data_offer = [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                static const zwlr_data_control_offer_v1_listener offerListener
                    = {[](void *, zwlr_data_control_offer_v1 *, const char *) {}};
                zwlr_data_control_offer_v1_add_listener(offer, &offerListener, nullptr);
            };
            l.selection = [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                auto *self = static_cast<WaylandTextOutput *>(data);
                if (self->m_selectionOffer && self->m_selectionOffer != offer)
                    zwlr_data_control_offer_v1_destroy(
                        static_cast<zwlr_data_control_offer_v1 *>(self->m_selectionOffer));
                self->m_selectionOffer = offer;
            };
            l.finished = [](void *data, zwlr_data_control_device_v1 *device) {
                static_cast<WaylandTextOutput *>(data)->m_wlrDevice = nullptr;
                zwlr_data_control_device_v1_destroy(device);
            };
            l.primary_selection
                = [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                      if (offer)
                          zwlr_data_control_offer_v1_destroy(offer);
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
    m_client->roundtrip();
}

WaylandTextOutput::~WaylandTextOutput()
{
    dropSource();
    if (m_selectionOffer) {
        if (m_extDevice)
            ext_data_control_offer_v1_destroy(static_cast<ext_data_control_offer_v1 *>(m_selectionOffer));
        else if (m_wlrDevice)
            zwlr_data_control_offer_v1_destroy(static_cast<zwlr_data_control_offer_v1 *>(m_selectionOffer));
    }
    if (m_extDevice)
        ext_data_control_device_v1_destroy(m_extDevice);
    if (m_wlrDevice)
        zwlr_data_control_device_v1_destroy(m_wlrDevice);
    m_client->flush();
}

bool WaylandTextOutput::isTerminal(const QString &appId)
{
    if (appId.isEmpty())
        return false;
    const QStringList terminals = terminalWindowClasses(
        VelUserDefaults::standardUserDefaults().objectForKey(kExtraTerminalClassesKey).toStringList());
    return terminals.contains(appId.toLower());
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

void WaylandTextOutput::serve(int fd)
{
    ++m_reads;
    writeToReader(fd, m_text);
}

bool WaylandTextOutput::setSelection(const QString &text)
{
    dropSource();
    m_text = text.toUtf8();
    if (m_extDevice) {
        static const ext_data_control_source_v1_listener listener
            = {[](void *data, ext_data_control_source_v1 *, const char *, int32_t fd) {
                   static_cast<WaylandTextOutput *>(data)->serve(fd);
               },
                [](void *data, ext_data_control_source_v1 *) {
                    static_cast<WaylandTextOutput *>(data)->dropSource();
                }};
        m_extSource = ext_data_control_manager_v1_create_data_source(m_client->extDataControl());
        ext_data_control_source_v1_add_listener(m_extSource, &listener, this);
        for (const char *mime : kMimeTypes)
            ext_data_control_source_v1_offer(m_extSource, mime);
        ext_data_control_device_v1_set_selection(m_extDevice, m_extSource);
    } else if (m_wlrDevice) {
        static const zwlr_data_control_source_v1_listener listener
            = {[](void *data, zwlr_data_control_source_v1 *, const char *, int32_t fd) {
                   static_cast<WaylandTextOutput *>(data)->serve(fd);
               },
                [](void *data, zwlr_data_control_source_v1 *) {
                    static_cast<WaylandTextOutput *>(data)->dropSource();
                }};
        m_wlrSource = zwlr_data_control_manager_v1_create_data_source(m_client->wlrDataControl());
        zwlr_data_control_source_v1_add_listener(m_wlrSource, &listener, this);
        for (const char *mime : kMimeTypes)
            zwlr_data_control_source_v1_offer(m_wlrSource, mime);
        zwlr_data_control_device_v1_set_selection(m_wlrDevice, m_wlrSource);
    } else {
        return false;
    }
    // Once the compositor has handled it, the selection is ours unless it
    // already cancelled the source.
    return m_client->roundtrip() && (m_extSource || m_wlrSource);
}

namespace {
// Why the paste key cannot be typed, and what the user can do about it.
QString noKeyboardReason()
{
    const DesktopSession &session = DesktopSession::current();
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
} // namespace

TextOutput::Result WaylandTextOutput::paste(const QString &text)
{
    if (!setSelection(text)) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return Result::Failed;
    }
    WaylandKeyboard *keyboard = m_client->virtualKeyboard();
    if (!keyboard) {
        if (!m_toldNoKeyboard) {
            m_toldNoKeyboard = true;
            velLog(noKeyboardReason());
        }
        return Result::ClipboardOnly;
    }
    const QString appId = m_client->activeAppId();
    const bool terminal = isTerminal(appId);
    std::vector<uint32_t> modifiers {WaylandKeyboard::kLeftCtrl};
    if (terminal)
        modifiers.push_back(WaylandKeyboard::kLeftShift);
    const int before = m_reads;
    if (!keyboard->shortcut(modifiers, WaylandKeyboard::kV))
        return Result::ClipboardOnly;
    // The paste is made when the focused window reads what it was handed.
    const bool read = m_client->dispatchUntil(
        [&] { return m_reads > before || (!m_extSource && !m_wlrSource); }, kReadTimeoutMs);
    if (!read || m_reads == before) {
        velLog(
            QStringLiteral("Wayland: %1 sent to %2, which did not read the clipboard: the text stays there")
                .arg(terminal ? QStringLiteral("Ctrl+Shift+V") : QStringLiteral("Ctrl+V"),
                    appId.isEmpty() ? QStringLiteral("the focused window") : appId));
        return Result::ClipboardOnly;
    }
    return Result::Pasted;
}
