#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Reads HTTP/1.x requests from a connection's bytes, one after another, strictly:
// whatever it cannot frame without guessing (a Content-Length that is not one
// plain number, two of them, a bad chunk size, Transfer-Encoding beside
// Content-Length) is an error, after which the connection must be closed, so
// no byte of a malformed request is ever read as the start of another one.
// Memory stays bounded: the head is refused past its limits as it arrives and an
// announced body over the limit is refused before any of it is read.
class VelLocalHttpParser
{
public:
    struct Limits {
        qsizetype requestLine = 8 * 1024;   // longer: 414
        qsizetype headerBytes = 32 * 1024;  // all header lines together; more: 431
        int headerCount = 100;              // more fields: 431
        qsizetype body = 64 * 1024 * 1024;  // larger: 413
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // as sent: origin form "/path?query" or absolute form
        int minorVersion = 1;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool keepAlive = true;
        bool expectsContinue = false;
    };

    enum class State {
        NeedMore,      // feed more bytes
        HeadComplete,  // head read, body still to come: the moment to answer "100 Continue"
        Complete,      // takeRequest() returns it; feed() again with nothing for the next one
        Failed,        // errorStatus() says why; close the connection after answering
    };

    explicit VelLocalHttpParser(Limits limits);
    VelLocalHttpParser() : VelLocalHttpParser(Limits{}) {}

    // Adds bytes and parses as far as they go. After HeadComplete or Complete,
    // call again (with an empty array is fine) to continue with the bytes held.
    State feed(const QByteArray &bytes);

    Request takeRequest();             // after Complete; the parser starts the next request
    const Request &head() const { return m_request; }  // after HeadComplete
    int errorStatus() const { return m_errorStatus; }  // 400, 413, 414, 431, 501 or 505
    QByteArray errorReason() const { return m_errorReason; }
    bool idle() const { return m_phase == Phase::RequestLine && m_buffer.isEmpty(); }
    bool inHead() const { return m_phase == Phase::RequestLine || m_phase == Phase::Headers; }
    // Bytes held (allocated): what is buffered and the body read so far.
    qsizetype bufferedBytes() const { return m_buffer.capacity() + m_request.body.capacity(); }
    bool hasBufferedInput() const { return !m_buffer.isEmpty(); }

    static bool isKnownMethod(const QByteArray &method);

private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

    State fail(int status, const QByteArray &reason);
    bool takeLine(QByteArray *line, qsizetype limit, bool *tooLong);
    State parseRequestLine(const QByteArray &line);
    State parseHeader(const QByteArray &line);
    State endOfHead();

    Limits m_limits;
    Phase m_phase = Phase::RequestLine;
    QByteArray m_buffer;
    qsizetype m_offset = 0;  // bytes of m_buffer already consumed
    Request m_request;
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0;  // body or chunk bytes still to read
    bool m_headReported = false;
    int m_errorStatus = 0;
    QByteArray m_errorReason;
};
