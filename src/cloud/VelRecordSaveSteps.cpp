#include "VelRecordSaveSteps.h"

#include "cloud/VelHomeViewModel.h"
#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelNetError.h"
#include "util/VelLog.h"

#include <QCoreApplication>

#include <algorithm>
#include <optional>

namespace {

QString failureText(const QVariant &result)
{
    if (result.canConvert<VelNetError>())
        return result.value<VelNetError>().localizedDescription();
    return result.toString();
}

// "rc" of a service reply; nullopt when the reply carries none.
std::optional<qint64> replyCode(const QVariantMap &reply)
{
    const QVariant rc = reply.value(QStringLiteral("rc"));
    bool ok = false;
    const qint64 code = rc.toLongLong(&ok);
    return ok ? std::optional<qint64>(code) : std::nullopt;
}

QString idOf(const QVariant &id)
{
    bool ok = false;
    const qint64 number = id.toLongLong(&ok);
    if (ok)
        return QString::number(number);
    return id.metaType().id() == QMetaType::QString ? id.toString().trimmed() : QString();
}

VelRecordSaveSteps::Outcome failed(const QString &why, VelRecordSaveSteps::Failure failure)
{
    VelRecordSaveSteps::Outcome outcome;
    outcome.why = why;
    outcome.failure = failure;
    return outcome;
}

} // namespace

VelRecordSaveSteps::Failure VelRecordSaveSteps::judgeHttpStatus(int status)
{
    // A client error is the same at every try, except a time-out and "too many".
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return Failure::Permanent;
    return Failure::Passing;
}

VelRecordSaveSteps::Failure VelRecordSaveSteps::judgeRequestFailure(const QVariant &result)
{
    if (!velIsNetError(result))
        return Failure::Offline; // "请检查网络": the network is known to be down
    // An HTTP status is the error's code; transport and parse failures carry
    // other codes.
    return judgeHttpStatus(int(std::clamp<qint64>(result.value<VelNetError>().code, -1, 1000)));
}

VelRecordSaveSteps::Failure VelRecordSaveSteps::judgeUpdateRc(qint64 rc)
{
    // 1: the request itself is wrong; 2: the record is gone (deleted while its
    // save was pending). Neither changes; other codes are the service's own
    // trouble.
    return rc == 1 || rc == 2 ? Failure::Permanent : Failure::Passing;
}

void VelRecordSaveSteps::create(const QVariantMap &record, Done done)
{
    VelHttpRequestManager::sharedVelHttpRequestManager().addNew(
        record, [done](bool success, const QVariant &result) {
            if (!success) {
                velLog(QStringLiteral("新建录音上传失败"));
                velLog(failureText(result));
                done(failed(failureText(result), judgeRequestFailure(result)));
                return;
            }
            const QVariantMap reply = result.toMap();
            const std::optional<qint64> rc = replyCode(reply);
            if (!rc) {
                done(failed(QStringLiteral("新建录音的回复没有 rc"), Failure::Passing));
                return;
            }
            if (*rc != 0) {
                // The service refused this record; asking again gets the same answer.
                const QString why
                    = QStringLiteral("rc=%1 %2").arg(*rc).arg(reply.value(QStringLiteral("msg")).toString());
                velLog(QStringLiteral("新建录音被拒绝：%1").arg(why));
                done(failed(why, Failure::Permanent));
                return;
            }
            Outcome outcome;
            outcome.value = idOf(reply.value(QStringLiteral("data")).toMap().value(QStringLiteral("id")));
            if (outcome.value.isEmpty()) {
                // An update without an id would create a second, empty record.
                velLog(QStringLiteral("新建录音的回复没有录音编号（data.id），暂不上传"));
                done(failed(QStringLiteral("新建录音的回复没有录音编号"), Failure::Passing));
                return;
            }
            outcome.ok = true;
            done(outcome);
        });
}

void VelRecordSaveSteps::lookUp(const QString &userId, const QString &fileName, Done done)
{
    VelHomeViewModel::sharedVelHomeViewModel().httpGetRecordsWithUserId(
        userId, [fileName, done](bool success, const QVariant &result) {
            if (!success) {
                done(failed(failureText(result), judgeRequestFailure(result)));
                return;
            }
            const QVariantMap reply = result.toMap();
            if (result.typeId() == QMetaType::QVariantMap) {
                const std::optional<qint64> rc = replyCode(reply);
                if (rc && *rc != 0) {
                    done(failed(QStringLiteral("查询录音列表 rc=%1").arg(*rc), Failure::Passing));
                    return;
                }
            }
            const QVariantList records = result.typeId() == QMetaType::QVariantMap
                ? reply.value(QStringLiteral("data")).toList()
                : result.toList();
            Outcome outcome;
            outcome.ok = true;
            // One still waiting for its file comes first; any other of the name will do.
            for (const QVariant &each : records) {
                const QVariantMap record = each.toMap();
                if (record.value(QStringLiteral("filename")).toString() != fileName)
                    continue;
                const QString id = idOf(record.value(QStringLiteral("id")));
                if (id.isEmpty())
                    continue;
                if (outcome.value.isEmpty() || record.value(QStringLiteral("attr1")).toString().isEmpty())
                    outcome.value = id;
                if (record.value(QStringLiteral("attr1")).toString().isEmpty())
                    break;
            }
            done(outcome);
        });
}

void VelRecordSaveSteps::upload(
    const QString &fileName, const QString &filePath, const QByteArray &knownMD5, Uploaded done)
{
    VelaliyunOSSUtil::sharedVelaliyunOSSUtil().uploadRecordWavFile(
        fileName, filePath, knownMD5, [done](const VelaliyunOSSUtil::Upload &upload) {
            // The block runs on the upload pool; the answer goes to the main thread.
            QMetaObject::invokeMethod(
                qApp, [done, upload] { done(upload); }, Qt::QueuedConnection);
        });
}

void VelRecordSaveSteps::update(const QString &recordId, const QString &playURL, Done done)
{
    QVariantMap parameters {{QStringLiteral("id"), recordId}, {QStringLiteral("attr1"), playURL}};
    bool numeric = false;
    const qint64 number = recordId.toLongLong(&numeric);
    if (numeric)
        parameters.insert(QStringLiteral("id"), number);
    VelHttpRequestManager::sharedVelHttpRequestManager().addNew(
        parameters, [done](bool success, const QVariant &result) {
            Outcome outcome;
            if (!success) {
                outcome.why = failureText(result);
                outcome.failure = judgeRequestFailure(result);
            } else {
                // A refused update is no success: the record still has no play address.
                const QVariantMap reply = result.toMap();
                const std::optional<qint64> rc = replyCode(reply);
                if (!rc || *rc != 0) {
                    outcome.why = QStringLiteral("rc=%1 %2")
                                      .arg(rc ? QString::number(*rc) : QStringLiteral("?"),
                                          reply.value(QStringLiteral("msg")).toString());
                    if (rc)
                        outcome.failure = judgeUpdateRc(*rc);
                }
            }
            outcome.ok = outcome.why.isEmpty();
            if (outcome.ok) {
                velLog(QStringLiteral("wav上传成功，录音更新成功"));
            } else {
                velLog(QStringLiteral("wav上传成功，录音更新失败"));
                velLog(outcome.why);
            }
            if (done)
                done(outcome);
        });
}
