#pragma once

// What the two halves of VelModelDownloads share: one download's state.
// VelModelDownloads.cpp moves the bytes; VelModelDownloadsParts.cpp looks
// after the part file (its checksum, the finish on disk, what a resume needs).

#include "VelModelCatalog.h"
#include "VelModelDownloads.h"
#include "settings/RakLocalizedString.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>

#include <deque>
#include <memory>

struct VelModelDownloads::Job {
    VelModelOffer offer;
    Progress progress;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QFile> part;
    std::shared_ptr<QCryptographicHash> hash;
    qint64 offset = 0; // bytes in the part when the request went out
    int generation = 0; // a hash of the part that comes back for an older start is dropped
    bool headersSeen = false;
    bool writing = false; // the reply's body is the model's bytes
    bool autoResumed = false;
    QByteArray etag;
    QByteArray lastModified;
    std::deque<std::pair<qint64, qint64>> samples; // (ms, bytes done)
    QElapsedTimer clock;
};

namespace VelModelDownloadsText {
inline QString text(const char *key)
{
    return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key));
}
} // namespace VelModelDownloadsText
