#include "platform/AudioInput.h"
#include "platform/AudioModule.h"
#include "platform/HidPresenceWatcher.h"
#include "platform/HidTransport.h"
#include "platform/HudSurface.h"
#include "platform/KeyEventPoster.h"
#include "platform/MicrophoneAccess.h"
#include "platform/PresenterSurface.h"
#include "platform/TextOutput.h"

#include "platform/DesktopSession.h"
#include "platform/PresenterBackends.h"
#include "platform/linux/ClipboardTextOutput.h"
#include "platform/linux/HidapiTransport.h"
#include "platform/linux/KwinPointerScript.h"
#include "platform/linux/LayerShellHudSurface.h"
#include "platform/linux/LayerShellPresenterSurface.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/PortalTextOutput.h"
#include "platform/linux/QtMicrophoneAccess.h"
#include "platform/linux/UdevHidPresenceWatcher.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/WaylandKeyEventPoster.h"
#include "platform/linux/WaylandTextOutput.h"
#include "platform/linux/XTestKeyEventPoster.h"
#include "platform/linux/XWaylandPresenterSurface.h"
#include "util/VelLog.h"
#include "util/VelPasteFilter.h"

#include <QDBusConnection>
#include <QMutex>

namespace {
HidPresenceWatcher::Factory &watcherFactory()
{
    static HidPresenceWatcher::Factory factory;
    return factory;
}
HidTransport::Factory &transportFactory()
{
    static HidTransport::Factory factory;
    return factory;
}
KeyEventPoster::Factory &posterFactory()
{
    static KeyEventPoster::Factory factory;
    return factory;
}
MicrophoneAccess::Factory &microphoneFactory()
{
    static MicrophoneAccess::Factory factory;
    return factory;
}
TextOutput::Factory &textOutputFactory()
{
    static TextOutput::Factory factory;
    return factory;
}
HudSurface::Factory &hudSurfaceFactory()
{
    static HudSurface::Factory factory;
    return factory;
}
PresenterSurface::Factory &presenterSurfaceFactory()
{
    static PresenterSurface::Factory factory;
    return factory;
}
// Every paste, whatever the session's way of pasting, goes through here: a
// terminal or a shell prompt must never receive a newline or an escape
// sequence from a reply.
class CleanTextOutput : public TextOutput
{
public:
    explicit CleanTextOutput(std::unique_ptr<TextOutput> output)
        : m_output(std::move(output))
    {
    }
    Result paste(const QString &text) override
    {
        const VelPasteFilter::Result clean = VelPasteFilter::clean(text);
        if (clean.removed > 0)
            velLog(
                QStringLiteral("粘贴前去掉了 %1 个控制字符：%2").arg(clean.removed).arg(clean.removedCodes));
        if (clean.text.isEmpty() && !text.isEmpty())
            return Result::Failed;
        return m_output->paste(clean.text);
    }
    void pasteThen(const QString &text, Done done) override
    {
        const VelPasteFilter::Result clean = VelPasteFilter::clean(text);
        if (clean.removed > 0)
            velLog(
                QStringLiteral("粘贴前去掉了 %1 个控制字符：%2").arg(clean.removed).arg(clean.removedCodes));
        if (clean.text.isEmpty() && !text.isEmpty()) {
            if (done)
                done(Result::Failed);
            return;
        }
        m_output->pasteThen(clean.text, std::move(done));
    }

private:
    std::unique_ptr<TextOutput> m_output;
};
// Set once at start-up, read from whichever thread starts a capture.
QMutex g_audioInputMutex;
AudioInput::Factory &audioInputFactory()
{
    static AudioInput::Factory factory;
    return factory;
}
} // namespace

std::unique_ptr<HidPresenceWatcher> HidPresenceWatcher::create()
{
    if (watcherFactory())
        return watcherFactory()();
    return std::make_unique<UdevHidPresenceWatcher>();
}

void HidPresenceWatcher::setFactory(Factory factory)
{
    watcherFactory() = std::move(factory);
}

std::unique_ptr<HidTransport> HidTransport::create()
{
    if (transportFactory())
        return transportFactory()();
    return std::make_unique<HidapiTransport>();
}

void HidTransport::setFactory(Factory factory)
{
    transportFactory() = std::move(factory);
}

std::unique_ptr<KeyEventPoster> KeyEventPoster::create()
{
    if (posterFactory())
        return posterFactory()();
    // XTest is for X11 sessions only: in a Wayland session it would reach
    // XWayland's windows at most and report keystrokes nobody received.
    if (DesktopSession::current().kind == DesktopSession::Kind::Wayland)
        return std::make_unique<WaylandKeyEventPoster>(WaylandClient::shared());
    return std::make_unique<XTestKeyEventPoster>();
}

void KeyEventPoster::setFactory(Factory factory)
{
    posterFactory() = std::move(factory);
}

std::unique_ptr<AudioInput> AudioInput::create()
{
    AudioInput::Factory factory;
    {
        QMutexLocker lock(&g_audioInputMutex);
        factory = audioInputFactory();
    }
    if (factory)
        return factory();
    return AudioModule::createInput();
}

void AudioInput::setFactory(Factory factory)
{
    QMutexLocker lock(&g_audioInputMutex);
    audioInputFactory() = std::move(factory);
}

std::unique_ptr<MicrophoneAccess> MicrophoneAccess::create()
{
    if (microphoneFactory())
        return microphoneFactory()();
    return std::make_unique<QtMicrophoneAccess>();
}

void MicrophoneAccess::setFactory(Factory factory)
{
    microphoneFactory() = std::move(factory);
}

std::unique_ptr<TextOutput> TextOutput::create(KeyPoster poster)
{
    std::unique_ptr<TextOutput> output;
    if (textOutputFactory()) {
        output = textOutputFactory()(std::move(poster));
    } else {
        // On Wayland the compositor's own protocols paste, whether the app's
        // windows are native or on XWayland; without them the text stays on the
        // clipboard (ClipboardTextOutput never types into a Wayland session).
        const DesktopSession &session = DesktopSession::current();
        if (session.kind == DesktopSession::Kind::Wayland && session.hasDataControl())
            output = std::make_unique<WaylandTextOutput>(WaylandClient::shared());
        else if (session.paste() == DesktopSession::Paste::XWaylandPortal)
            output = std::make_unique<PortalTextOutput>(
                std::make_unique<PortalRemoteDesktop>(QDBusConnection::sessionBus()));
        else
            output = std::make_unique<ClipboardTextOutput>(std::move(poster));
    }
    if (!output)
        return output;
    return std::make_unique<CleanTextOutput>(std::move(output));
}

void TextOutput::setFactory(Factory factory)
{
    textOutputFactory() = std::move(factory);
}

std::unique_ptr<HudSurface> HudSurface::create()
{
    if (hudSurfaceFactory())
        return hudSurfaceFactory()();
    if (DesktopSession::current().hud() != DesktopSession::Hud::LayerShell)
        return nullptr;
    WaylandClient *client = WaylandClient::shared();
    if (!client || !client->compositor() || !client->shm() || !client->layerShell())
        return nullptr;
    return std::make_unique<LayerShellHudSurface>(client);
}

void HudSurface::setFactory(Factory factory)
{
    hudSurfaceFactory() = std::move(factory);
}

std::unique_ptr<PresenterSurface> PresenterSurface::create()
{
    if (presenterSurfaceFactory())
        return presenterSurfaceFactory()();
    if (PresenterBackends::overlay(DesktopSession::current()) == PresenterBackends::Overlay::XWaylandWindows)
        return std::make_unique<XWaylandPresenterSurface>();
    if (PresenterBackends::overlay(DesktopSession::current()) != PresenterBackends::Overlay::LayerShell)
        return nullptr;
    WaylandClient *client = WaylandClient::shared();
    if (!client || !client->compositor() || !client->shm() || !client->layerShell() || !client->seat())
        return nullptr;
    std::unique_ptr<KwinPointerScript> script;
    if (PresenterBackends::pointer(DesktopSession::current()) == PresenterBackends::Pointer::KwinScript)
        script = KwinPointerScript::create();
    return std::make_unique<LayerShellPresenterSurface>(client, std::move(script));
}

void PresenterSurface::setFactory(Factory factory)
{
    presenterSurfaceFactory() = std::move(factory);
}
