#pragma once

#include <QJsonObject>
#include <QString>

// Failures the tests switch on through the admin route /admin/failures, so
// every failure path of the app can run end to end: the next record creation
// or update refused with a non-zero "rc" (or created without an id, or its
// answer held back past the app's time-out once the record is stored), the
// next object puts refused, every translation answered with an "error_code".
// A dropped speech connection is a step of the speech script. The next model
// download can be cut after some bytes or refused.
class VelLocalFailureSwitches
{
public:
    // Sets the switches named in the object; answers what is wrong with it,
    // or nothing.
    QString set(const QJsonObject &switches);
    void clear() { *this = VelLocalFailureSwitches(); }
    QJsonObject state() const;

    // Each of these consumes what it reports.
    int takeRecordCreateRc();
    bool takeRecordCreateWithoutId();
    // Holds the service still for the time set ("recordCreateReplyDelayMs",
    // once): called after a record is stored and before its answer goes, so
    // the client gives up on an answer to a creation that did happen.
    void holdRecordCreateReply();
    int takeRecordUpdateRc();
    bool takeObjectPutRefusal();
    // The HTTP status of those refusals (503 unless set: 413, 403...).
    int objectPutRefusalStatus() const { return m_objectPutRefusalStatus; }
    QString translationErrorCode() const { return m_translationErrorCode; }
    // The next model download: its connection cut after this many body
    // bytes (-1: not), or refused with this HTTP status (0: not).
    qint64 takeModelDropAfterBytes();
    int takeModelRefusalStatus();

private:
    int m_recordCreateRc = 0;
    bool m_recordCreateWithoutId = false;
    int m_recordCreateReplyDelayMs = 0;
    int m_recordUpdateRc = 0;
    int m_objectPutRefusals = 0;
    int m_objectPutRefusalStatus = 503;
    QString m_translationErrorCode;
    qint64 m_modelDropAfterBytes = -1;
    int m_modelRefusalStatus = 0;
};
