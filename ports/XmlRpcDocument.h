#pragma once
// XML-RPC documents: the exact text we send and the parsing of what we receive.
//
// Document text. A document is a list of lines, each ending in CR LF, joined with a
// further CR LF, so every line is followed by an empty line:
//
//   <?xml version="1.0" encoding="Windows-1251" ?>
//   <methodCall>
//     <methodName>NAME</methodName>
//      <params>
//      <param>
//   <value><int>5</int></value>
//      </param>
//      </params>
//   </methodCall>
//
// A response has <methodResponse> and no method name. Scalar values are one line
// without leading blanks. A struct or an array is one entry of the list: a block
// whose lines end in CR LF (without the extra empty line), one element per line,
// indented by two blanks per level:
//
//   <value>
//     <struct>
//       <member>
//         <name>ID</name>
//         <value><string>x</string></value>
//       </member>
//     </struct>
//   </value>
//
// A fault is <methodResponse>, <fault>, the struct block of faultCode/faultString,
// </fault>, </methodResponse>.
//
// Parsing refuses what we never need and cannot trust: a DOCTYPE (and with it every
// entity declaration), struct/array nesting deeper than kMaxNesting, and element
// nesting deeper than kMaxElementDepth. Every refusal is an error, never a crash.

#include "ports/XmlRpcValue.h"

#include <QList>
#include <QString>

namespace XmlRpcDocument {

inline constexpr int kMaxNesting = 64;        // struct/array levels
inline constexpr int kMaxElementDepth = 256;  // XML elements of any kind

inline constexpr int32_t kInvalidPayloadCode = 601;
inline constexpr const char* kInvalidPayloadText = "Invalid payload received from xml-rpc server";

inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>";

// The value line (scalar) or value block (struct, array) at an indentation level;
// no trailing CR LF. Throws ERpcError for nesting deeper than kMaxNesting (a struct
// that contains itself included) and for a dtNone/dtError item.
QString ValueText(const TRpcCustomItem& item, int level = 0);

QString MethodCall(const QString& method, const QList<TRpcCustomItem>& params);
QString MethodResponse(const QList<TRpcCustomItem>& values);
QString FaultResponse(int32_t code, const QString& message);

// The client's empty-string fix: empty, nil, null and single-blank <string> and
// <value> elements become "[NULL]", which the parser reads as the empty string.
QString FixEmptyStrings(const QString& text);

// A response as the client reads it. Never throws: a text without "xml", a
// malformed or refused document all give error 601; a fault gives its own code.
TRpcResult ParseResponse(const QString& text, bool fixEmptyStrings = true);

// A method call as the server reads it. Throws ERpcError for a malformed or
// refused document.
struct TRpcCall {
    QString Method;
    QList<TRpcCustomItem> Params;
};
TRpcCall ParseCall(const QString& text, bool fixEmptyStrings = false);

}  // namespace XmlRpcDocument
