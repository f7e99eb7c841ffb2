// Arbitrary reply bodies through every way a service reply is unpacked. The
// first byte picks the scene's reply kind, its content type and whether it
// names a second-level data field; the rest is the body.
#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelNetBaseScene.h"
#include "cloud/VelNetLogMask.h"
#include "cloud/VelOSSClient.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

namespace {

class FuzzScene : public VelNetBaseScene
{
public:
    qint64 kind = 2;
    QString twoFloor;
    qint64 resultBackType() const override { return kind; }
    QString resultDataTwoFloorParsingField() const override { return twoFloor; }
};

const qint64 kKinds[] = {0, 1, 2, 4, 3, -1, 2, 4};
const QByteArray kTypes[] = {"application/json", "text/plain; charset=utf-8", "text/html", "image/png"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QStandardPaths::setTestModeEnabled(true);
    // The unpacking logs what it sees; the fuzzer's own output stays readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    FuzzScene scene;
    scene.kind = kKinds[control & 7];
    scene.twoFloor = (control & 8) ? QStringLiteral("list") : QString();
    bool success = false;
    QVariant result;
    if (VelHttpRequestManager::unpackReply(scene, body, kTypes[(control >> 4) & 3], success, result)) {
        // Callers print what they got, masked.
        const QString text = VelNetLogMask::describe(result);
        if (success && velIsNetError(result))
            abort();
        (void)text;
    }

    (void)VelHttpRequestManager::translationReply(body);
    (void)VelOSSClient::errorText(403, QStringLiteral("Forbidden"), body, QString());
    (void)VelNetLogMask::maskedText(QString::fromUtf8(body));
    return 0;
}
