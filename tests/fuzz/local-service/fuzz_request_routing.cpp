// libFuzzer target for the local service's request handling: raw bytes as a
// client would send them on one connection are framed by the HTTP reader and
// every request taken is routed to the service the first byte picks, exactly
// as the listening service does, against a real data folder. Any input must
// be framed or refused within the limits and answered with a real status.

#include "VelLocalHttpFront.h"
#include "VelLocalHttpParser.h"
#include "VelLocalOptions.h"
#include "VelLocalService.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

VelLocalService *g_service = nullptr;
constexpr qsizetype kMaxBody = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // A fresh data folder in memory where there is one: the routes write to it.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/fuzz-routing-XXXXXX")
            : QString());
    VelLocalOptions options;
    options.dataDir = dir.path();
    options.maxBodyBytes = kMaxBody;
    g_service = new VelLocalService;
    QString error;
    if (!g_service->open(options, &error))
        std::abort();
    // Durability is not what is fuzzed; waiting for the disk would only slow it down.
    QSqlQuery(QSqlDatabase::database(QStringLiteral("travik-vazade-local-service")))
        .exec(QStringLiteral("PRAGMA synchronous = OFF"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const services[] = {"api", "semantic", "update", "translate", "oss"};
    const QString service = QString::fromLatin1(services[data[0] % 5]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    VelLocalHttpParser::Limits limits;
    limits.body = kMaxBody;
    VelLocalHttpParser parser(limits);
    // Two pieces, as a socket may deliver them.
    const qsizetype split = bytes.size() / 2;
    for (const QByteArray &piece : {bytes.left(split), bytes.mid(split)}) {
        VelLocalHttpParser::State state = parser.feed(piece);
        while (state == VelLocalHttpParser::State::HeadComplete
            || state == VelLocalHttpParser::State::Complete) {
            if (state == VelLocalHttpParser::State::Complete) {
                VelLocalHttpParser::Request parsed = parser.takeRequest();
                if (parsed.body.size() > kMaxBody || !VelLocalHttpParser::isKnownMethod(parsed.method))
                    std::abort();
                QString error;
                const VelLocalRequest request
                    = VelLocalHttpFront::convert(service, std::move(parsed), QHostAddress::LocalHost, &error);
                if (error.isEmpty()) {
                    const VelLocalReply reply = g_service->route(request).settled();
                    if (reply.status < 100 || reply.status > 599)
                        std::abort();
                }
            }
            state = parser.feed({});
        }
        if (state == VelLocalHttpParser::State::Failed) {
            const int status = parser.errorStatus();
            if (status != 400 && status != 413 && status != 414 && status != 431 && status != 501
                && status != 505)
                std::abort();
            break;
        }
    }
    return 0;
}
