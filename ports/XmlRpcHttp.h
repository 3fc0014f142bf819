#pragma once
// HTTP framing of XML-RPC messages, as pure functions over bytes.
//
// Both sides send Windows-1251 bytes. A body is the document text, or with the
// encrypted channel the document text without its last two characters (its final
// CR LF), encrypted with the connection's work key as Base64 text, followed by
// CR LF. Content-Length counts body bytes and Content-MD5 is the Base64 MD5 digest
// of exactly those bytes.
//
// Header scanning refuses what it will not hold in memory: a header line longer
// than kMaxLineSize, a head longer than kMaxHeadSize or with more than
// kMaxHeadLines lines. Bodies above kMaxBodySize are never read (the callers close
// the connection instead).

#include <QByteArray>
#include <QString>

#include <optional>

namespace XmlRpcHttp {

inline constexpr qint64 kMaxBodySize = 1024 * 1024;
inline constexpr qsizetype kMaxLineSize = 8192;
inline constexpr qsizetype kMaxHeadSize = 65536;
inline constexpr int kMaxHeadLines = 100;

inline constexpr const char* kUserAgentLine = "User-Agent: TCP-RPC-XML client";
inline constexpr const char* kServerLine = "Server:  KvartaXMLRPC/1.10 (Windows NT) MERIDAN-KVARTA v1.10";

QByteArray Md5Base64(const QByteArray& bytes);
// A received digest is compared without regard to case.
bool Md5Matches(const QByteArray& received, const QByteArray& body);

// Body coding; workKey == nullptr means the plain channel.
std::optional<QByteArray> EncodeBody(const QString& text, const QByteArray* workKey);
// Plain: the bytes as text. Encrypted: drops the last two characters, decrypts the
// rest and adds CR LF; nothing when the Base64 or the cipher text is bad.
std::optional<QString> DecodeBody(const QByteArray& body, const QByteArray* workKey);

// "POST <endPoint> HTTP/1.1" with User-Agent, Host, Content-Type, Content-Length,
// Content-MD5, an empty line and the body.
QByteArray ClientRequest(const QString& endPoint, const QString& hostName, const QByteArray& body);
// "HTTP/1.1 200 OK" with Connection, Content-Length, Content-Type, Content-MD5, Server.
QByteArray ServerReply(const QByteArray& body);
// The plain-text help page answered to a GET.
QByteArray HelpReply(const QString& text);

struct THttpHead {
    qint64 ContentLength = -1;  // -1: missing or not a number
    QByteArray ContentMd5;      // empty: not sent
    bool HasGet = false;
    QByteArray GetPath;
    qsizetype Size = 0;         // bytes of the head, terminating empty line included
};

enum class THeadScan { NeedMore, Complete, Refused };

// Server: header lines up to the first empty line (empty lines before the request
// line are skipped).
THeadScan ScanRequestHead(const QByteArray& buf, THttpHead& head);
// Client: header lines until, after at least one line that does not contain
// "100 Continue", a line comes that is empty or contains "100 Continue".
THeadScan ScanResponseHead(const QByteArray& buf, THttpHead& head);

}  // namespace XmlRpcHttp
