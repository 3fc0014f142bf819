/*
 * Frames XML-RPC bodies in HTTP/1.1 messages and finds where a received head ends. On sending, a
 * body is coded with EncodeBody and wrapped by ClientRequest or ServerReply, which compute
 * Content-Length and Content-MD5 from the final bytes. On receiving, ScanRequestHead or
 * ScanResponseHead, each a stop rule over Scan, finds the head, and the digest is then checked and
 * the body decoded with DecodeBody.
 */
#include "ports/XmlRpcHttp.h"

#include "ports/AesChannel.h"
#include "ports/XmlRpcWin1251.h"

#include <QCryptographicHash>

namespace XmlRpcHttp {

namespace {

const QByteArray kCrLf("\r\n");

// Reads one header into the record (Content-Length, Content-MD5, GET path).
void NoteHeader(const QByteArray& line, THttpHead& head) {
    const QByteArray upper = line.toUpper();
    if (upper.startsWith("CONTENT-LENGTH:")) {
        bool ok = false;
        // 15 and 12 are the lengths of the header names with their colons. A value that is not a
        // number sets ContentLength to -1.
        const qint64 v = line.mid(15).trimmed().toLongLong(&ok);
        head.ContentLength = ok ? v : -1;
    } else if (upper.startsWith("CONTENT-MD5:")) {
        head.ContentMd5 = line.mid(12).trimmed();
    } else if (line.startsWith("GET ")) {
        // The GET test runs on the original line, so it is case-sensitive. The path runs up to the
        // next blank.
        head.HasGet = true;
        const QByteArray rest = line.mid(4);
        const qsizetype sp = rest.indexOf(' ');
        head.GetPath = sp < 0 ? rest : rest.left(sp);
    }
}

// Walks the lines of buf; `stop` decides, per line, whether the head ends there.
template <class TStop>
THeadScan Scan(const QByteArray& buf, THttpHead& head, TStop stop) {
    // Results go into a local record and reach head only on Complete, so NeedMore and Refused
    // leave the caller's record untouched. Every call rescans buf from its start.
    THttpHead h;
    qsizetype pos = 0;
    int lines = 0;
    for (;;) {
        const qsizetype lf = buf.indexOf('\n', pos);
        if (lf < 0) {
            // The limits apply even before a line ends, so a peer that never sends LF is refused
            // once it passes kMaxLineSize or kMaxHeadSize.
            if (buf.size() - pos > kMaxLineSize || buf.size() > kMaxHeadSize) return THeadScan::Refused;
            return THeadScan::NeedMore;
        }
        if (lf - pos > kMaxLineSize || lf + 1 > kMaxHeadSize || ++lines > kMaxHeadLines)
            return THeadScan::Refused;
        QByteArray line = buf.mid(pos, lf - pos);
        if (line.endsWith('\r')) line.chop(1);
        pos = lf + 1;
        // stop returns 0 for a header line, 1 for the end of the head, and anything else for a
        // line to skip.
        switch (stop(line)) {
        case 0: NoteHeader(line, h); break;  // a header line
        // Size counts through the terminating LF, so the body starts at buf.mid(Size).
        case 1: h.Size = pos; head = h; return THeadScan::Complete;
        default: break;  // skipped
        }
    }
}

}  // namespace

QByteArray Md5Base64(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
}

bool Md5Matches(const QByteArray& received, const QByteArray& body) {
    return received.toUpper() == Md5Base64(body).toUpper();
}

std::optional<QByteArray> EncodeBody(const QString& text, const QByteArray* workKey) {
    if (!workKey) return XmlRpcWin1251::Encode(text);
    const auto enc = AesChannel::EncryptString(*workKey, text.left(qMax<qsizetype>(0, text.size() - 2)));
    if (!enc) return std::nullopt;
    return enc->toLatin1() + kCrLf;
}

std::optional<QString> DecodeBody(const QByteArray& body, const QByteArray* workKey) {
    const QString text = XmlRpcWin1251::Decode(body);
    if (!workKey) return text;
    const auto plain = AesChannel::DecryptString(*workKey, text.left(qMax<qsizetype>(0, text.size() - 2)));
    if (!plain) return std::nullopt;
    return *plain + QStringLiteral("\r\n");
}

QByteArray ClientRequest(const QString& endPoint, const QString& hostName, const QByteArray& body) {
    QByteArray out;
    out += "POST " + XmlRpcWin1251::Encode(endPoint) + " HTTP/1.1" + kCrLf;
    out += QByteArray(kUserAgentLine) + kCrLf;
    out += "Host: " + XmlRpcWin1251::Encode(hostName) + kCrLf;
    out += "Content-Type: text/xml" + kCrLf;
    out += "Content-Length: " + QByteArray::number(body.size()) + kCrLf;
    out += "Content-MD5: " + Md5Base64(body) + kCrLf;
    out += kCrLf;
    out += body;
    return out;
}

QByteArray ServerReply(const QByteArray& body) {
    QByteArray out;
    out += "HTTP/1.1 200 OK" + kCrLf;
    out += "Connection: Keep-Alive" + kCrLf;
    out += "Content-Length: " + QByteArray::number(body.size()) + kCrLf;
    out += "Content-Type: text/xml" + kCrLf;
    out += "Content-MD5: " + Md5Base64(body) + kCrLf;
    out += QByteArray(kServerLine) + kCrLf;
    out += kCrLf;
    out += body;
    return out;
}

QByteArray HelpReply(const QString& text) {
    const QByteArray body = XmlRpcWin1251::Encode(text);
    QByteArray out;
    out += "HTTP/1.1 200 OK" + kCrLf;
    out += "Connection: close" + kCrLf;
    out += "Content-Length: " + QByteArray::number(body.size()) + kCrLf;
    out += "Content-Type: text/plain" + kCrLf;
    out += QByteArray(kServerLine) + kCrLf;
    out += kCrLf;
    out += body;
    return out;
}

THeadScan ScanRequestHead(const QByteArray& buf, THttpHead& head) {
    bool seenLine = false;
    return Scan(buf, head, [&](const QByteArray& line) {
        // Empty lines before the first line return 2 and are skipped, so a request preceded by a
        // stray CR LF still parses.
        if (line.isEmpty()) return seenLine ? 1 : 2;
        seenLine = true;
        return 0;
    });
}

THeadScan ScanResponseHead(const QByteArray& buf, THttpHead& head) {
    bool seenOther = false;
    return Scan(buf, head, [&](const QByteArray& line) {
        // For the lines HTTP/1.1 100 Continue, empty, HTTP/1.1 200 OK, headers, empty: the first
        // line is noted without setting seenOther. The empty line after it is not a continue line,
        // so it sets seenOther without ending the head. The final empty line ends the head.
        const bool isContinue = line.toUpper().contains("100 CONTINUE");
        if (seenOther && (line.isEmpty() || isContinue)) return 1;
        if (!isContinue) seenOther = true;
        return 0;
    });
}

}  // namespace XmlRpcHttp
