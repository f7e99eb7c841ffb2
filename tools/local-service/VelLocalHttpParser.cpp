#include "VelLocalHttpParser.h"

#include <algorithm>
#include <cctype>

namespace {

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Field values may hold visible characters, spaces, tabs and bytes from 0x80 up.
bool isFieldValue(const QByteArray &text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

QByteArray trimmedOws(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == ' ' || text.at(begin) == '\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == ' ' || text.at(end - 1) == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

QList<QByteArray> listItems(const QByteArray &value)
{
    QList<QByteArray> items;
    for (const QByteArray &item : value.split(',')) {
        const QByteArray trimmed = trimmedOws(item).toLower();
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

}  // namespace

VelLocalHttpParser::VelLocalHttpParser(Limits limits)
    : m_limits(limits)
{
}

bool VelLocalHttpParser::isKnownMethod(const QByteArray &method)
{
    static const QByteArray known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    for (const QByteArray &name : known) {
        if (method == name)
            return true;
    }
    return false;
}

VelLocalHttpParser::State VelLocalHttpParser::fail(int status, const QByteArray &reason)
{
    m_phase = Phase::Failed;
    m_errorStatus = status;
    m_errorReason = reason;
    m_buffer.clear();
    m_offset = 0;
    return State::Failed;
}

bool VelLocalHttpParser::takeLine(QByteArray *line, qsizetype limit, bool *tooLong)
{
    *tooLong = false;
    const qsizetype searchEnd = std::min(m_buffer.size(), m_offset + limit + 2);
    const qsizetype newline = m_buffer.indexOf('\n', m_offset);
    if (newline < 0 || newline >= searchEnd) {
        *tooLong = m_buffer.size() - m_offset > limit + 1;
        return false;
    }
    *line = m_buffer.mid(m_offset, newline - m_offset);
    if (line->endsWith('\r'))
        line->chop(1);
    m_offset = newline + 1;
    return true;
}

VelLocalHttpParser::State VelLocalHttpParser::feed(const QByteArray &bytes)
{
    if (m_phase == Phase::Failed)
        return State::Failed;
    m_buffer.append(bytes);
    State state = State::NeedMore;
    bool done = false;
    while (!done) {
        QByteArray line;
        bool tooLong = false;
        switch (m_phase) {
        case Phase::RequestLine:
            if (!takeLine(&line, m_limits.requestLine, &tooLong)) {
                if (tooLong)
                    return fail(414, "request line too long");
                done = true;
                break;
            }
            if (line.isEmpty() && m_request.method.isEmpty())
                break;  // an empty line before a request is allowed and skipped
            if (parseRequestLine(line) == State::Failed)
                return State::Failed;
            m_phase = Phase::Headers;
            break;
        case Phase::Headers:
            if (!takeLine(&line, m_limits.headerBytes - m_headerBytes, &tooLong)) {
                if (tooLong)
                    return fail(431, "request header fields too large");
                done = true;
                break;
            }
            if (line.isEmpty()) {
                if (endOfHead() == State::Failed)
                    return State::Failed;
                if (m_phase != Phase::Done && !m_headReported) {
                    m_headReported = true;
                    state = State::HeadComplete;
                    done = true;
                }
                break;
            }
            if (parseHeader(line) == State::Failed)
                return State::Failed;
            break;
        case Phase::Body:
        case Phase::ChunkData: {
            const qsizetype available = m_buffer.size() - m_offset;
            const qsizetype take = qsizetype(std::min<qint64>(available, m_remaining));
            m_request.body.append(m_buffer.constData() + m_offset, take);
            m_offset += take;
            m_remaining -= take;
            if (m_remaining > 0) {
                done = true;
                break;
            }
            m_phase = m_phase == Phase::Body ? Phase::Done : Phase::ChunkDataEnd;
            break;
        }
        case Phase::ChunkDataEnd:
            if (!takeLine(&line, 0, &tooLong)) {
                if (tooLong)
                    return fail(400, "chunk data longer than its size");
                done = true;
                break;
            }
            if (!line.isEmpty())
                return fail(400, "chunk data longer than its size");
            m_phase = Phase::ChunkSize;
            break;
        case Phase::ChunkSize: {
            if (!takeLine(&line, 1024, &tooLong)) {
                if (tooLong)
                    return fail(400, "chunk size line too long");
                done = true;
                break;
            }
            qsizetype digits = 0;
            while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line.at(digits))))
                ++digits;
            const QByteArray rest = trimmedOws(line.mid(digits));
            if (digits == 0 || digits > 15 || (!rest.isEmpty() && !rest.startsWith(';')) || !isFieldValue(rest))
                return fail(400, "malformed chunk size");
            const qint64 size = line.left(digits).toLongLong(nullptr, 16);
            if (size > m_limits.body - m_request.body.size())
                return fail(413, "request body too large");
            m_remaining = size;
            m_phase = size == 0 ? Phase::Trailers : Phase::ChunkData;
            break;
        }
        case Phase::Trailers:
            if (!takeLine(&line, m_limits.headerBytes - m_headerBytes, &tooLong)) {
                if (tooLong)
                    return fail(431, "trailer fields too large");
                done = true;
                break;
            }
            if (line.isEmpty()) {
                m_phase = Phase::Done;
                break;
            }
            m_headerBytes += line.size() + 2;
            if (line.indexOf(':') <= 0 || !isToken(line.left(line.indexOf(':'))) || !isFieldValue(line))
                return fail(400, "malformed trailer field");
            break;
        case Phase::Done:
            state = State::Complete;
            done = true;
            break;
        case Phase::Failed:
            return State::Failed;
        }
    }
    // Keep only what is still to be parsed.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return state;
}

VelLocalHttpParser::State VelLocalHttpParser::parseRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3)
        return fail(400, "malformed request line");
    const QByteArray &method = parts.at(0);
    const QByteArray &target = parts.at(1);
    const QByteArray &version = parts.at(2);
    if (!isToken(method) || target.isEmpty() || !isFieldValue(target) || target.contains('\t'))
        return fail(400, "malformed request line");
    if (version.size() != 8 || !version.startsWith("HTTP/") || !std::isdigit(static_cast<unsigned char>(version.at(5)))
        || version.at(6) != '.' || !std::isdigit(static_cast<unsigned char>(version.at(7))))
        return fail(400, "malformed HTTP version");
    if (version.at(5) != '1')
        return fail(505, "HTTP version not supported");
    if (!isKnownMethod(method))
        return fail(501, "method not implemented");
    if (!target.startsWith('/') && !target.startsWith("http://") && !(target == "*" && method == "OPTIONS"))
        return fail(400, "malformed request target");
    m_request.method = method;
    m_request.target = target;
    m_request.minorVersion = version.at(7) - '0';
    return State::NeedMore;
}

VelLocalHttpParser::State VelLocalHttpParser::parseHeader(const QByteArray &line)
{
    m_headerBytes += line.size() + 2;
    if (m_headerBytes > m_limits.headerBytes || m_request.headers.size() >= m_limits.headerCount)
        return fail(431, "request header fields too large");
    if (line.startsWith(' ') || line.startsWith('\t'))
        return fail(400, "folded header line");
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.left(colon)))
        return fail(400, "malformed header field");
    const QByteArray value = trimmedOws(line.mid(colon + 1));
    if (!isFieldValue(value))
        return fail(400, "malformed header value");
    m_request.headers.append({line.left(colon), value});
    return State::NeedMore;
}

VelLocalHttpParser::State VelLocalHttpParser::endOfHead()
{
    QList<QByteArray> contentLengths;
    QList<QByteArray> codings;
    QList<QByteArray> connection;
    int hosts = 0;
    bool hasTransferEncoding = false;
    for (const auto &[name, value] : m_request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length")
            contentLengths.append(value);
        else if (lower == "transfer-encoding") {
            hasTransferEncoding = true;
            codings += listItems(value);
        } else if (lower == "connection")
            connection += listItems(value);
        else if (lower == "host")
            ++hosts;
        else if (lower == "expect" && value.compare("100-continue", Qt::CaseInsensitive) == 0)
            m_request.expectsContinue = true;
    }
    if (hosts > 1 || (hosts == 0 && m_request.minorVersion >= 1))
        return fail(400, "exactly one Host header is required");
    m_request.keepAlive = m_request.minorVersion >= 1 ? !connection.contains("close") : connection.contains("keep-alive");

    if (hasTransferEncoding) {
        if (!contentLengths.isEmpty() || m_request.minorVersion == 0)
            return fail(400, "Transfer-Encoding with Content-Length or in HTTP/1.0");
        if (codings != QList<QByteArray>{"chunked"})
            return fail(501, "only the chunked transfer coding is supported");
        m_phase = Phase::ChunkSize;
        return State::NeedMore;
    }
    if (contentLengths.size() > 1)
        return fail(400, "more than one Content-Length");
    if (contentLengths.isEmpty()) {
        m_phase = Phase::Done;
        return State::NeedMore;
    }
    const QByteArray &text = contentLengths.first();
    bool digitsOnly = !text.isEmpty() && text.size() <= 18;
    for (const char c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (!digitsOnly)
        return fail(400, "malformed Content-Length");
    const qint64 length = text.toLongLong();
    if (length > m_limits.body)
        return fail(413, "request body too large");
    m_remaining = length;
    // Room for the whole body at once: what it holds is known (and counted)
    // from the head on, and pages are only used as the body really arrives.
    m_request.body.reserve(qsizetype(length));
    m_phase = length == 0 ? Phase::Done : Phase::Body;
    return State::NeedMore;
}

VelLocalHttpParser::Request VelLocalHttpParser::takeRequest()
{
    Request request = std::move(m_request);
    m_request = Request();
    m_phase = Phase::RequestLine;
    m_headerBytes = 0;
    m_remaining = 0;
    m_headReported = false;
    return request;
}
