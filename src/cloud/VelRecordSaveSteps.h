#pragma once

#include "cloud/VelaliyunOSSUtil.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The three steps that save a recording, each one request, and how their
// failures are judged: the record is created (or, when an earlier creation
// may have reached the service, looked up by its file name first), the WAV
// file uploaded, and the record updated with the file's play address. Every
// answer comes on the main thread.
class VelRecordSaveSteps
{
public:
    // How a failed step is judged.
    enum class Failure {
        Passing, // may succeed later: tried again after a pause
        Offline, // the network is known to be down: waits, not counted
        Permanent, // the same answer every time: the save is given up
    };

    struct Outcome {
        bool ok = false;
        QString value; // the record id (create, look-up: empty when none), the play URL (upload)
        QString why; // what went wrong
        Failure failure = Failure::Passing;
    };
    using Done = std::function<void(const Outcome &outcome)>;

    // Request 11 with the record; a refusal ("rc" not 0) is permanent, a
    // reply without an id passing.
    static void create(const QVariantMap &record, Done done);
    // The user's records (request 9): the id of the one saved under this
    // file name, or ok with no value when there is none.
    static void lookUp(const QString &userId, const QString &fileName, Done done);
    // The upload as the object store answered it (its failure kinds intact).
    using Uploaded = std::function<void(const VelaliyunOSSUtil::Upload &upload)>;
    static void upload(
        const QString &fileName, const QString &filePath, const QByteArray &knownMD5, Uploaded done);
    // Request 11 with {"id", "attr1"}: a non-zero "rc" is no success.
    static void update(const QString &recordId, const QString &playURL, Done done);

    // Judging failures: a transport failure of a service request (its
    // result), a non-zero "rc" of the record update, an HTTP status.
    static Failure judgeRequestFailure(const QVariant &result);
    static Failure judgeUpdateRc(qint64 rc);
    static Failure judgeHttpStatus(int status);
};
