#include "VelLocalOptions.h"
#include "VelLocalPassedSockets.h"
#include "VelLocalRequestLog.h"
#include "VelLocalService.h"

#include <QCoreApplication>
#include <cstdio>
#include <malloc.h>

int main(int argc, char *argv[])
{
    // Bodies and answers of a megabyte or more get memory of their own, given
    // back when they go: left to itself the allocator keeps raising this
    // threshold after such blocks are freed, and the process then holds the
    // peak of a flood long after the clients have gone.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("travik-vazade-local-service"));
    // Read before anything else, and taken out of the environment in any case.
    VelLocalPassedSockets passed = VelLocalPassedSockets::takeFromEnvironment();

    VelLocalOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error)) {
        std::fputs((error + QLatin1Char('\n')).toUtf8().constData(), stderr);
        return error.startsWith(QLatin1String("Usage")) ? 0 : 2;
    }

    // Every write is committed when it is answered, so being killed loses nothing.
    VelLocalService service;
    service.setPassedSockets(&passed);
    if (!service.start(options, &error)) {
        VelLocalRequestLog::line(QStringLiteral("cannot start: %1").arg(error));
        return 1;
    }
    // Started by the service manager at the first connection, it goes once
    // quiet: the manager starts it again at the next one.
    const int idleSeconds = options.exitWhenIdleSeconds.value_or(passed.fromManager() ? 600 : 0);
    if (idleSeconds > 0)
        service.exitWhenIdle(idleSeconds);
    return QCoreApplication::exec();
}
