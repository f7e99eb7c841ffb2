#include "VelAIUIWebApiAsrService.h"

#include "device/VelHidapiManager.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelAudioQueueCapture.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelServiceConfig.h"
#include "util/VelTextHelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>

namespace {
const QByteArray kEndMarker = QByteArrayLiteral("--end--");
// Lines about single audio frames (125 a second): debug only
// (QT_LOGGING_RULES="travik.speech.audio.debug=true").
Q_LOGGING_CATEGORY(lcAudioFrames, "travik.speech.audio", QtInfoMsg)
} // namespace

QString VelAIUIWebApiAsrService::loggableUrl(const QUrl &url)
{
    // The signature and its time stamp are as good as a key for a minute:
    // they are masked like every other secret in the log.
    QUrlQuery query(url);
    for (const char *key : {"checksum", "curtime"}) {
        if (query.hasQueryItem(QLatin1String(key))) {
            query.removeAllQueryItems(QLatin1String(key));
            query.addQueryItem(QLatin1String(key), QStringLiteral("***"));
        }
    }
    QUrl shown(url);
    shown.setQuery(query);
    return shown.toString();
}

VelAsrMessage VelAsrMessage::parse(const QString &message)
{
    VelAsrMessage out;
    const QJsonObject root = QJsonDocument::fromJson(message.toUtf8()).object();
    const QJsonValue code = root.value(QStringLiteral("code"));
    if (code.isString()) {
        out.codeText = code.toString();
        out.code = out.codeText.toLongLong(); // text that is no number reads as 0
    } else {
        const double value = code.toDouble(); // anything but a number reads as 0
        // A number beyond 64 bits is not a code the service sends: it counts
        // as an error rather than being cut to some value.
        out.code = std::isfinite(value) && std::abs(value) < 9.2e18 ? qint64(value) : -1;
        out.codeText = QString::number(out.code);
    }
    out.action = root.value(QStringLiteral("action")).toString();
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    out.isFinish = data.value(QStringLiteral("is_finish")).toBool();
    const QJsonObject text = data.value(QStringLiteral("text")).toObject();
    out.pgs = text.value(QStringLiteral("pgs")).toString();
    for (const QJsonValue &group : text.value(QStringLiteral("ws")).toArray())
        out.words += group.toObject().value(QStringLiteral("cw")).toArray().at(0).toObject().value(QStringLiteral("w")).toString();
    return out;
}

VelAsrTextAssembly::Step VelAsrTextAssembly::apply(bool english, const QString &pgs, const QString &words)
{
    if (pgs == QLatin1String("rpl")) {
        m_continued = words;
        return {1, m_continued, words};
    }
    if (pgs != QLatin1String("apd"))
        return {};
    if (english) {
        // The sentence is confirmed and goes into the session's text: it is
        // no longer in progress, or the final would repeat it whenever it
        // ends without punctuation.
        m_complete += words;
        m_continued.clear();
        return {2, words, words};
    }
    if (m_continued.isEmpty()) {
        m_continued = words;
        return {};
    }
    // The sentence in progress, completed by the confirmation, is confirmed:
    // the callback hears it as it stood.
    const QString confirmed = m_continued + words;
    m_complete += confirmed;
    Step step{2, m_continued, confirmed};
    m_continued.clear();
    return step;
}

QString VelAsrTextAssembly::finish()
{
    if (!VelTextHelpers::isThisStringEndsWithPunctuation(m_complete))
        m_complete += m_continued;
    return m_complete;
}

void VelAsrTextAssembly::clear()
{
    m_continued.clear();
    m_complete.clear();
}

VelAIUIWebApiAsrService &VelAIUIWebApiAsrService::sharedVelAIUIWebApiAsrService()
{
    static VelAIUIWebApiAsrService *service = new VelAIUIWebApiAsrService;
    return *service;
}

VelAIUIWebApiAsrService::VelAIUIWebApiAsrService()
{
    // Its socket and timers belong to the main thread, whoever asks first.
    if (auto *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    // The mouse's own PCM comes from the report manager's poll, on the main thread.
    m_devicePcmRegistrar = [](DevicePcmBlock block) {
        VelHidapiManager::PcmBlock pcmBlock;
        if (block)
            pcmBlock = [block](const QByteArray &pcm, qint64) { block(pcm); };
        VelHidapiManager::sharedVelHidapiManager().rowdataPcmAudioCallBack(std::move(pcmBlock));
    };
    m_connectTimeout = new QTimer(this);
    m_connectTimeout->setSingleShot(true);
    m_connectTimeout->setInterval(kConnectTimeoutMs);
    connect(m_connectTimeout, &QTimer::timeout, this, [this] {
        dropSocket();
        didFailWithError(QStringLiteral("connection timed out"));
    });

    m_endMarkerFallback = new QTimer(this);
    m_endMarkerFallback->setSingleShot(true);
    m_endMarkerFallback->setInterval(kEndMarkerFallbackMs);
    connect(m_endMarkerFallback, &QTimer::timeout, this, [this] {
        if (m_chunksSinceEnd.load() == 0 && m_open.load() && m_status.load() == StatusEnding) {
            velLog(QStringLiteral("---音频源已静默，补发结束标记---"));
            sendEndMarker();
        }
    });
}

VelAIUIWebApiAsrService::~VelAIUIWebApiAsrService()
{
    // The capture's block points here: it is stopped before this goes.
    if (auto capture = std::exchange(m_audioQueueCapture, nullptr))
        capture->stopRecord();
    dropSocket();
}

void VelAIUIWebApiAsrService::setAudioInputFactory(std::function<std::unique_ptr<AudioInput>()> factory)
{
    m_audioInputFactory = std::move(factory);
}

void VelAIUIWebApiAsrService::onMainThread(std::function<void()> work)
{
    if (VelMainThread::isMainThread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void VelAIUIWebApiAsrService::beginAsrWithRecognitionLanguage(const QString &language, const QString &engine,
                                                              Callback callback)
{
    Q_UNUSED(engine); // the only engine
    onMainThread([this, language, callback = std::move(callback)] {
        {
            QMutexLocker lock(&m_lock);
            m_isEnd = false;
        }
        m_recognizationLanguage = language;
        m_audioResultBlock = callback;
        m_text.clear();
        dropUnsent(); // nothing of an earlier session goes to this one
        m_connecting = true;
        // Connect from the event loop, after the caller has returned.
        QTimer::singleShot(0, this, [this] { requestWebSocket(); });
    });
}

QString VelAIUIWebApiAsrService::sessionParam() const
{
    QString sn = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn();
    if (sn.isNull())
        sn = QStringLiteral("(null)"); // a serial number not read yet, as it has always been sent
    const QJsonObject param{
        {QStringLiteral("scene"), m_recognizationLanguage},
        {QStringLiteral("auth_id"), QStringLiteral("0000000000000000") + sn},
        {QStringLiteral("data_type"), QStringLiteral("audio")},
        {QStringLiteral("result_level"), QStringLiteral("complete")},
        {QStringLiteral("dwa"), QStringLiteral("wpgs")},
        {QStringLiteral("ptt"), QStringLiteral("1")},
    };
    return QString::fromLatin1(QJsonDocument(param).toJson(QJsonDocument::Indented).toBase64());
}

QUrl VelAIUIWebApiAsrService::requestUrl(qint64 curtime) const
{
    const auto &config = VelServiceConfig::current();
    const QString time = QString::number(curtime);
    const QString param = sessionParam();
    const QString checksum = VelTextHelpers::sha256Value(config.speechApiKey + time + param);
    const QString url = QStringLiteral("%1?appid=%2&checksum=%3&curtime=%4&param=%5&signtype=%6")
                            .arg(config.speechWebSocketUrl, config.speechAppId, checksum, time, param,
                                 QStringLiteral("sha256"));
    // Percent-encode what a query may not hold; Base64's "+", "/" and "=" stay.
    return QUrl::fromEncoded(QUrl::toPercentEncoding(url, "!$&'()*+,;=:@/?-._~"), QUrl::StrictMode);
}

void VelAIUIWebApiAsrService::requestWebSocket()
{
    dropSocket();
    m_failureReported = false;
    QNetworkRequest request(requestUrl(QDateTime::currentSecsSinceEpoch()));
    request.setTransferTimeout(kConnectTimeoutMs);
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_webSocket = socket;
    connect(socket, &QWebSocket::connected, this, [this] { webSocketDidOpen(); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &m) { didReceiveMessage(m); });
    // Qt 6.5 renamed the signal (the old name is deprecated there).
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto socketError = &QWebSocket::errorOccurred;
#else
    const auto socketError = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    connect(socket, socketError, this,
            [this, socket](QAbstractSocket::SocketError) { didFailWithError(socket->errorString()); });
    connect(socket, &QWebSocket::disconnected, this, [this] { didClose(); });
    m_connecting = true;
    m_connectTimeout->start();
    socket->open(request);
}

void VelAIUIWebApiAsrService::dropSocket()
{
    m_open = false;
    m_connecting = false;
    if (!m_webSocket)
        return;
    // The previous connection goes away without reporting anything.
    QWebSocket *old = m_webSocket;
    m_webSocket = nullptr;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void VelAIUIWebApiAsrService::webSocketDidOpen()
{
    m_connectTimeout->stop();
    velLog(QStringLiteral("【webSocket】连接成功：%1")
               .arg(m_webSocket ? loggableUrl(m_webSocket->requestUrl()) : QString()));
    m_connecting = false;
    bool reConnect = false;
    bool isEnd = false;
    {
        QMutexLocker lock(&m_lock);
        isEnd = m_isEnd;
        reConnect = m_reConnect;
    }
    if (isEnd && m_unsent.empty()) {
        velLog(QStringLiteral("---还没开始就结束了---"));
        if (m_webSocket)
            m_webSocket->close();
        return;
    }
    m_open = true;
    m_reconnectPending = false;
    if (isEnd) {
        // Released before the connection was up: what was said still goes
        // out, then the end, and the final comes as usual.
        velLog(QStringLiteral("---连接前已结束，发出等待的音频和结束标记---"));
        sendUnsent();
        sendEndMarker();
        return;
    }
    if (reConnect) {
        // The session's audio source is still running and feeds this
        // connection, after what it captured while there was none.
        sendUnsent();
        return;
    }
    m_status = StatusFirst;
    velLog(QStringLiteral("开始AIUI直连语音识别（USB）: %1").arg(m_recognizationLanguage));
    // A session's own audio path feeds it from the press on: what it
    // captured before now goes first.
    if (m_audioFedBySession)
        sendUnsent();
    else
        startAudioSource();
}

void VelAIUIWebApiAsrService::startAudioSource()
{
    QPointer<VelAIUIWebApiAsrService> self(this);
    if (VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().devieType() == 2) {
        if (m_devicePcmRegistrar)
            m_devicePcmRegistrar([self](const QByteArray &pcm) {
                if (self)
                    self->pcmDataWorkWithPcm(pcm);
            });
        else
            velLog(QStringLiteral("设备音频不可用：没有接收器连接"));
        return;
    }
    auto input = m_audioInputFactory ? m_audioInputFactory() : AudioInput::create();
    // The previous session's capture is done with; stopped before it goes,
    // so its block never runs on a capture thread racing the delete.
    if (auto previous = std::exchange(m_audioQueueCapture, nullptr))
        previous->stopRecord();
    m_audioQueueCapture = std::make_shared<VelAudioQueueCapture>(std::move(input));
    m_audioQueueCapture->startRecordWithBlock([self](const QByteArray &pcm) {
        if (self)
            self->pcmDataWorkWithPcm(pcm);
    });
}

void VelAIUIWebApiAsrService::pcmDataWorkWithPcm(const QByteArray &pcm)
{
    // Microphone chunks come from the capture thread: the socket and the
    // status are the main thread's, and queued calls keep the chunks in order
    // with an end queued between them.
    onMainThread([this, pcm] {
        if (!m_open.load()) {
            if (m_audioFedBySession && (m_connecting || m_reconnectPending)) {
                keepUnsent(pcm);
                return;
            }
            qCDebug(lcAudioFrames).noquote() << QStringLiteral("ws 已经关闭，不可以发送数据");
            return;
        }
        if (m_status.load() == StatusEnding)
            ++m_chunksSinceEnd;
        sendChunk(pcm);
    });
}

void VelAIUIWebApiAsrService::sendChunk(const QByteArray &pcm)
{
    if (!m_webSocket || !m_open.load())
        return;
    if (m_status.load() == StatusEnding) {
        velLog(QStringLiteral("---最后一帧音频---"));
        sendEndMarker();
        return;
    }
    writeAudio(pcm);
}

void VelAIUIWebApiAsrService::writeAudio(const QByteArray &pcm)
{
    if (m_status.load() == StatusFirst) {
        velLog(QStringLiteral("---第一帧音频---"));
        m_status = StatusStreaming;
    } else {
        qCDebug(lcAudioFrames).noquote() << QStringLiteral("---中间的音频---");
    }
    m_webSocket->sendBinaryMessage(pcm);
    emit binaryMessageSent(pcm.size(), false);
}

void VelAIUIWebApiAsrService::keepUnsent(const QByteArray &pcm)
{
    m_unsent.push_back(pcm.size() > kUnsentAudioLimitBytes ? pcm.right(kUnsentAudioLimitBytes) : pcm);
    m_unsentBytes += m_unsent.back().size();
    bool dropped = false;
    while (m_unsentBytes > kUnsentAudioLimitBytes) {
        m_unsentBytes -= m_unsent.front().size();
        m_unsent.pop_front();
        dropped = true;
    }
    if (dropped && !m_unsentOverflowLogged) {
        m_unsentOverflowLogged = true;
        velLog(QStringLiteral("连接迟迟未建立：等待的音频超过 %1 秒，丢弃最早的部分")
                   .arg(double(kUnsentAudioLimitBytes) / (AudioInput::kSampleRate * 2)));
    }
}

void VelAIUIWebApiAsrService::sendUnsent()
{
    if (m_unsent.empty())
        return;
    velLog(
        QStringLiteral("发出连接打开前录下的音频：%1 块，%2 字节").arg(m_unsent.size()).arg(m_unsentBytes));
    std::deque<QByteArray> unsent;
    unsent.swap(m_unsent);
    m_unsentBytes = 0;
    for (const QByteArray &pcm : unsent) {
        if (!m_webSocket || !m_open.load())
            return;
        writeAudio(pcm);
    }
}

void VelAIUIWebApiAsrService::dropUnsent()
{
    m_unsent.clear();
    m_unsentBytes = 0;
    m_unsentOverflowLogged = false;
}

void VelAIUIWebApiAsrService::sendEndMarker()
{
    if (!m_webSocket || !m_open.load())
        return;
    m_webSocket->sendBinaryMessage(kEndMarker);
    emit binaryMessageSent(kEndMarker.size(), true);
}

void VelAIUIWebApiAsrService::endAsr()
{
    onMainThread([this] {
        {
            QMutexLocker lock(&m_lock);
            m_isEnd = true;
            m_reConnect = false;
            m_status = StatusEnding;
            m_chunksSinceEnd = 0;
        }
        if (m_audioFedBySession) {
            // The session's path has handed over its last chunk already.
            if (m_open.load())
                sendEndMarker();
            return;
        }
        m_endMarkerFallback->start();
        // Stopped here and now: its last buffer is queued behind this end
        // and brings the end marker.
        if (auto capture = m_audioQueueCapture)
            capture->stopRecord();
    });
}

void VelAIUIWebApiAsrService::reConnectWebSocket()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_isEnd) {
            lock.unlock();
            // The session ended while the reconnection waited: no final
            // will come, which the session hears as the failure it held back.
            if (m_reconnectPending) {
                m_reconnectPending = false;
                reportFailure(QString());
            }
            return;
        }
        m_reConnect = true;
    }
    m_reconnectPending = false; // from here on, a failure of the new connection counts
    requestWebSocket();
}

void VelAIUIWebApiAsrService::didReceiveMessage(const QString &message)
{
    const VelAsrMessage parsed = VelAsrMessage::parse(message);
    if (parsed.code != 0) {
        velLog(QStringLiteral("AIUI识别，返回了错误的结果：code=%1").arg(parsed.codeText));
        if (parsed.code == kNoRecognizerCode) {
            // The service closes the session next; that close is no news.
            reportFailure(
                RakLocalizedString::rakAppLocalizedString(QStringLiteral("没有中文识别模型：请在设置中下载模型")), 5);
            return;
        }
        // The service closes this connection next: that close is not the
        // session's failure while the reconnection is pending.
        m_reconnectPending = true;
        QTimer::singleShot(kReconnectDelayMs, this, [this] { reConnectWebSocket(); });
        return;
    }
    if (parsed.action != QLatin1String("result")) {
        velLog(QStringLiteral("AIUI识别，操作类型：%1").arg(parsed.action.isNull() ? QStringLiteral("(null)") : parsed.action));
        return;
    }

    const VelAsrTextAssembly::Step step =
        m_text.apply(m_recognizationLanguage == QLatin1String("english"), parsed.pgs, parsed.words);
    if (step.type == 1)
        velLog(QStringLiteral("AIUI识别，中间结果：%1").arg(step.logged));
    else if (step.type == 2)
        velLog(QStringLiteral("AIUI识别，确认结果：%1").arg(step.logged));
    if (step.type != 0 && m_audioResultBlock)
        m_audioResultBlock(true, step.report, true, step.type);

    bool isEnd = false;
    bool reConnect = false;
    {
        QMutexLocker lock(&m_lock);
        isEnd = m_isEnd;
        reConnect = m_reConnect;
    }
    if (parsed.isFinish && isEnd) {
        if (!reConnect) {
            velLog(QStringLiteral("AIUI识别，结束。"));
            resultTypeWorkWithType(3);
        } else {
            velLog(QStringLiteral("AIUI重新连接"));
            resultTypeWorkWithType(2);
        }
    }
}

void VelAIUIWebApiAsrService::resultTypeWorkWithType(qint64 type)
{
    if (type == 1 || type == 2) {
        if (m_audioResultBlock)
            m_audioResultBlock(true, m_text.continued(), true, type);
    } else if (type == 3) {
        const QString final = m_text.finish();
        if (m_audioResultBlock)
            m_audioResultBlock(true, final, true, 3);
        if (m_webSocket)
            m_webSocket->close();
    }
}

void VelAIUIWebApiAsrService::didFailWithError(const QString &error)
{
    m_connectTimeout->stop();
    m_open = false;
    m_connecting = false;
    velLog(QStringLiteral("【webSocket】断开连接：%1").arg(error));
    if (m_reconnectPending)
        return;
    reportFailure(
        QStringLiteral("%1(-1)").arg(RakLocalizedString::rakAppLocalizedString(QStringLiteral("识别失败"))));
}

void VelAIUIWebApiAsrService::reportFailure(const QString &text, qint64 type)
{
    // The session's connection is gone for good: its waiting audio with it.
    dropUnsent();
    if (m_failureReported)
        return;
    m_failureReported = true;
    if (m_audioResultBlock)
        m_audioResultBlock(false, text, true, type);
}

void VelAIUIWebApiAsrService::didClose()
{
    m_connectTimeout->stop();
    m_open = false;
    m_connecting = false;
    // After a failure the closing of the same connection is not news; nor is
    // the close that follows an error code, while its reconnection is pending.
    if (m_reconnectPending) {
        velLog(QStringLiteral("【webSocket】连接已关闭，等待重新连接"));
        return;
    }
    reportFailure(QString());
}
