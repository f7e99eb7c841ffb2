#include "VelModelCatalog.h"

#include "platform/VelUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QList<VelModelOffer> pinnedOffers()
{
    // Lengths and checksums of the host's files; costs measured here, one
    // thread on two cores (small's decode time was not measured).
    return {
        {QStringLiteral("ggml-tiny.bin"), QStringLiteral("tiny"), true, 77691713,
            "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 1.75, 0.26, 80, 180},
        {QStringLiteral("ggml-base.bin"), QStringLiteral("base"), true, 147951465,
            "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 4.1, 0.6, 120, 260},
        {QStringLiteral("ggml-small.bin"), QStringLiteral("small"), true, 487601967,
            "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 14.1, 0, 500, 0},
        {QStringLiteral("ggml-tiny.en.bin"), QStringLiteral("tiny"), false, 77704715,
            "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 1.75, 0.26, 80, 180},
        {QStringLiteral("ggml-base.en.bin"), QStringLiteral("base"), false, 147964211,
            "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 4.1, 0.6, 120, 260},
        {QStringLiteral("ggml-small.en.bin"), QStringLiteral("small"), false, 487614201,
            "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 14.1, 0, 500, 0},
    };
}

QList<VelModelOffer> &testOffers()
{
    static QList<VelModelOffer> offers;
    return offers;
}

QString selectedFile()
{
    return QDir(VelModelCatalog::modelsFolder()).filePath(QStringLiteral("selected"));
}

} // namespace

QList<VelModelOffer> VelModelCatalog::offers()
{
    return testOffers().isEmpty() ? pinnedOffers() : testOffers();
}

std::optional<VelModelOffer> VelModelCatalog::offer(const QString &file)
{
    for (const VelModelOffer &offer : offers()) {
        if (offer.file == file)
            return offer;
    }
    return std::nullopt;
}

void VelModelCatalog::setOffersForTesting(const QList<VelModelOffer> &offers)
{
    testOffers() = offers;
}

QString VelModelCatalog::modelsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/travik-vazade/models");
}

QString VelModelCatalog::selectedPath()
{
    QFile file(selectedFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // One line; anything after it is not ours to read.
    return QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
}

bool VelModelCatalog::setSelectedPath(const QString &path, QString *error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QDir().mkpath(modelsFolder())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(modelsFolder());
        return false;
    }
    QSaveFile file(selectedFile());
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(absolute.toUtf8() + '\n') < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString VelModelCatalog::mirror()
{
    const QString fromEnvironment = qEnvironmentVariable(kMirrorEnvironment).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return VelUserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kMirrorKey)).trimmed();
}

QUrl VelModelCatalog::downloadUrl(const QString &file)
{
    QString base = mirror();
    if (base.isEmpty())
        base = QString::fromLatin1(kOfficialHost);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1Char('/') + file);
}
