#include "VelTerminationSignals.h"

#include "util/VelLog.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
// Until the event loop runs, nobody would read the pipe: start-up may be
// busy for a while (a huge settings file, a slow disk), and a termination
// request must still end the app at once.
std::atomic<bool> g_eventLoopRunning {false};

// Only async-signal-safe work here: hand the number to the event loop.
void onSignal(int signalNumber)
{
    if (!g_eventLoopRunning.load())
        ::_exit(128 + signalNumber);
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}
} // namespace

VelTerminationSignals::VelTerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        velLog(QStringLiteral("无法安装退出信号处理：将按系统默认方式结束"));
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(g_signalPipe[1], &byte, 1) == 1)
            emit terminationRequested(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

void VelTerminationSignals::markEventLoopRunning()
{
    g_eventLoopRunning.store(true);
}

VelTerminationSignals::~VelTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}
