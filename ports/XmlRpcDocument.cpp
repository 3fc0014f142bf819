/*
 * Builds XML-RPC call, response and fault documents as text, and parses received calls and
 * responses back into TRpcCustomItem values. Writing goes through AppendValue, which renders one
 * item and recurses into structs and arrays; ValueText wraps it, and ParamLines and JoinLines lay
 * out the line list of a whole document. Reading goes through TParser, a recursive descent over
 * QXmlStreamReader that compares element names in upper case and keeps its own count of open
 * elements. ParseResponse turns every parser failure into error 601, while ParseCall lets
 * ERpcError reach its caller. FixEmptyStrings can rewrite the text before either parser sees it.
 */
#include "ports/XmlRpcDocument.h"

#include <QLocale>
#include <QStringList>
#include <QXmlStreamReader>

namespace XmlRpcDocument {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Joins document lines: each gets its CR LF and then the separating CR LF.
QString JoinLines(const QStringList& lines) {
    QString out;
    for (const QString& l : lines) out += l + kCrLf + kCrLf;
    return out;
}

// Wraps already formatted text in <value><TAG>…</TAG></value> on one line; the text is inserted
// exactly as the caller passes it.
QString Scalar(const char* tag, const QString& text) {
    const QString t = QString::fromLatin1(tag);
    return QStringLiteral("<value><%1>%2</%1></value>").arg(t, text);
}

QString FloatText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// Writes one item at the given indentation level, two blanks per level, with no trailing CR LF.
// Scalars return after their single line, and structs and arrays fall through to the block code
// below. nesting counts container levels and starts at 0 for the outermost item.
void AppendValue(QString& out, const TRpcCustomItem& item, int level, int nesting) {
    const QString pad(level * 2, QLatin1Char(' '));
    switch (item.DataType()) {
    case TDataType::dtInteger: out += pad + Scalar("int", QString::number(item.AsInteger())); return;
    case TDataType::dtString: out += pad + Scalar("string", item.AsRawString()); return;
    case TDataType::dtFloat: out += pad + Scalar("double", FloatText(item.AsFloat())); return;
    case TDataType::dtBoolean:
        out += pad + Scalar("boolean", item.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0"));
        return;
    case TDataType::dtDateTime:
        // Produces 17 characters with T at position 9 and colons at 12 and 15, which is the fixed
        // layout TParser::DateTime reads back.
        out += pad + Scalar("dateTime.iso8601", item.AsDateTime().toString(QStringLiteral("yyyyMMdd'T'hh:mm:ss")));
        return;
    case TDataType::dtBase64: out += pad + Scalar("base64", item.AsBase64()); return;
    case TDataType::dtStruct:
    case TDataType::dtArray: break;
    default: throw ERpcError(QStringLiteral("Item has no value to send"));
    }
    // A top-level container arrives with nesting 0, so at most 64 container levels are written and
    // the 65th nested container throws.
    if (nesting >= kMaxNesting) throw ERpcError(QStringLiteral("Value nesting too deep"));
    // At level 0 the <struct> or <array> line gets 2 blanks, <member> or <data> gets 4 and <name>
    // gets 6. Child values are written at level 3, which is also 6 blanks.
    const QString pad1(level * 2 + 2, QLatin1Char(' '));
    const QString pad2(level * 2 + 4, QLatin1Char(' '));
    out += pad + QStringLiteral("<value>") + kCrLf;
    if (item.DataType() == TDataType::dtStruct) {
        const auto st = item.AsStruct();
        out += pad1 + QStringLiteral("<struct>") + kCrLf;
        for (qsizetype i = 0; i < st->Count(); ++i) {
            out += pad2 + QStringLiteral("<member>") + kCrLf;
            out += pad2 + QStringLiteral("  <name>") + RpcEscape(st->KeyAt(i)) + QStringLiteral("</name>") + kCrLf;
            // The child value carries no trailing CR LF, so the next line supplies one before
            // </member>.
            AppendValue(out, st->ItemAt(i), level + 3, nesting + 1);
            out += kCrLf + pad2 + QStringLiteral("</member>") + kCrLf;
        }
        out += pad1 + QStringLiteral("</struct>") + kCrLf;
    } else {
        const auto arr = item.AsArray();
        out += pad1 + QStringLiteral("<array>") + kCrLf;
        out += pad2 + QStringLiteral("<data>") + kCrLf;
        for (const TRpcCustomItem& v : arr->List()) {
            AppendValue(out, v, level + 3, nesting + 1);
            out += kCrLf;
        }
        out += pad2 + QStringLiteral("</data>") + kCrLf;
        out += pad1 + QStringLiteral("</array>") + kCrLf;
    }
    out += pad + QStringLiteral("</value>");
}

// Each parameter becomes three list entries. ValueText renders at level 0, so a scalar value
// starts without leading blanks and a struct or array stays one multi-line entry.
QStringList ParamLines(const QList<TRpcCustomItem>& params) {
    QStringList lines;
    lines << QStringLiteral("   <params>");
    for (const TRpcCustomItem& p : params) {
        lines << QStringLiteral("   <param>") << ValueText(p) << QStringLiteral("   </param>");
    }
    lines << QStringLiteral("   </params>");
    return lines;
}

// ---- parsing ----

class TParser {
public:
    explicit TParser(const QString& text) : R(text) {}

    // Every parse error leaves through ERpcError, so the whole parse unwinds at the first problem.
    [[noreturn]] void Fail(const QString& why) { throw ERpcError(why); }

    // Next token that is not whitespace, comment or processing instruction.
    QXmlStreamReader::TokenType Next() {
        for (;;) {
            const auto t = R.readNext();
            switch (t) {
            // Fail never returns, so these cases need no break.
            case QXmlStreamReader::DTD: Fail(QStringLiteral("DOCTYPE is not accepted"));
            case QXmlStreamReader::EntityReference: Fail(QStringLiteral("Entity reference is not accepted"));
            case QXmlStreamReader::Invalid: Fail(R.errorString());
            case QXmlStreamReader::StartElement:
                // Depth counts open elements across Next, ElementText and Value alike. Each of
                // them decrements it on an end tag, so the limit holds whichever path consumed the
                // tokens.
                if (++Depth > kMaxElementDepth) Fail(QStringLiteral("Element nesting too deep"));
                return t;
            case QXmlStreamReader::EndElement: --Depth; return t;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::StartDocument: continue;
            case QXmlStreamReader::Characters:
                // Whitespace between elements is dropped. Non-blank text is returned, and the
                // caller then rejects it because it is not the tag it expected.
                if (R.isWhitespace()) continue;
                return t;
            default: return t;
            }
        }
    }

    // Upper-casing makes every tag comparison ignore case, so <MethodResponse> matches
    // METHODRESPONSE.
    QString Name() const { return R.name().toString().toUpper(); }

    void ExpectStart(const char* upper) {
        if (Next() != QXmlStreamReader::StartElement || Name() != QLatin1String(upper))
            Fail(QStringLiteral("Expected <%1>").arg(QLatin1String(upper)));
    }

    void ExpectEnd(const char* upper) {
        if (Next() != QXmlStreamReader::EndElement || Name() != QLatin1String(upper))
            Fail(QStringLiteral("Expected </%1>").arg(QLatin1String(upper)));
    }

    // Text content of the current element up to its end; no child elements.
    QString ElementText() {
        // Joins all character tokens until the matching end tag, keeping blanks and trimming
        // nothing. Any child element fails, so the caller must already have consumed the start
        // tag.
        QString text;
        for (;;) {
            const auto t = R.readNext();
            if (t == QXmlStreamReader::Characters) text += R.text();
            else if (t == QXmlStreamReader::EndElement) { --Depth; return text; }
            else if (t == QXmlStreamReader::Comment || t == QXmlStreamReader::ProcessingInstruction) continue;
            else if (t == QXmlStreamReader::EntityReference) Fail(QStringLiteral("Entity reference is not accepted"));
            else if (t == QXmlStreamReader::Invalid) Fail(R.errorString());
            else Fail(QStringLiteral("Unexpected content in a scalar value"));
        }
    }

    // The literal [NULL] that FixEmptyStrings inserts maps to an empty string. Any other text,
    // blanks included, is kept as it is.
    static TRpcCustomItem StringItem(const QString& text) {
        return TRpcCustomItem::FromString(text == QLatin1String("[NULL]") ? QString() : text);
    }

    // Called with the upper-cased type tag just after its start tag. It reads the tag's text and
    // consumes its end tag, leaving </value> for the caller.
    TRpcCustomItem Scalar(const QString& type) {
        const QString text = ElementText();
        bool ok = false;
        if (type == QLatin1String("INT") || type == QLatin1String("I4")) {
            // toInt reports failure for anything outside the 32-bit range, so an oversized number
            // is rejected rather than wrapped.
            const int32_t v = text.trimmed().toInt(&ok);
            if (!ok) Fail(QStringLiteral("Bad integer"));
            return TRpcCustomItem::FromInteger(v);
        }
        if (type == QLatin1String("STRING")) return StringItem(text);
        if (type == QLatin1String("DOUBLE")) {
            QString t = text.trimmed();
            // Accepts a decimal comma: "1,5" becomes "1.5" and reads as 1.5.
            t.replace(QLatin1Char(','), QLatin1Char('.'));
            const double v = t.toDouble(&ok);
            if (!ok) Fail(QStringLiteral("Bad double"));
            return TRpcCustomItem::FromFloat(v);
        }
        if (type == QLatin1String("BOOLEAN")) {
            // After trimming, accepts 1, 0, true and false in any letter case; anything else
            // fails.
            const QString t = text.trimmed().toLower();
            if (t == QLatin1String("1") || t == QLatin1String("true")) return TRpcCustomItem::FromBoolean(true);
            if (t == QLatin1String("0") || t == QLatin1String("false")) return TRpcCustomItem::FromBoolean(false);
            Fail(QStringLiteral("Bad boolean"));
        }
        if (type == QLatin1String("DATETIME.ISO8601")) return TRpcCustomItem::FromDateTime(DateTime(text.trimmed()));
        if (type == QLatin1String("BASE64")) return TRpcCustomItem::FromBase64(text);
        Fail(QStringLiteral("Unknown value type ") + type);
    }

    // Fixed positions: year 1-4, month 5-6, day 7-8, hour 10-11, minute 13-14, second 16-17.
    QDateTime DateTime(const QString& t) {
        // Fewer than 17 characters fails. The separators at positions 9, 12 and 15 and anything
        // past position 17 are not examined, and the isValid checks reject impossible values such
        // as month 13.
        if (t.size() < 17) Fail(QStringLiteral("Bad date"));
        auto num = [&](int from, int len) {
            bool ok = false;
            // from is 1-based, hence the minus one: num(5, 2) reads characters 5 and 6.
            const int v = t.mid(from - 1, len).toInt(&ok);
            if (!ok) Fail(QStringLiteral("Bad date"));
            return v;
        };
        const QDate d(num(1, 4), num(5, 2), num(7, 2));
        const QTime tm(num(10, 2), num(13, 2), num(16, 2));
        if (!d.isValid() || !tm.isValid()) Fail(QStringLiteral("Bad date"));
        return QDateTime(d, tm);
    }

    // Called after <value> was read.
    TRpcCustomItem Value(int nesting) {
        // Text is collected until a type element starts. If </value> comes first, the text becomes
        // a string item, so <value>abc</value> reads as the string abc. Blanks gathered before a
        // type element are dropped once the element starts.
        QString bare;
        for (;;) {
            const auto t = R.readNext();
            if (t == QXmlStreamReader::Characters) { bare += R.text(); continue; }
            if (t == QXmlStreamReader::Comment || t == QXmlStreamReader::ProcessingInstruction) continue;
            if (t == QXmlStreamReader::EndElement) { --Depth; return StringItem(bare); }
            if (t == QXmlStreamReader::EntityReference) Fail(QStringLiteral("Entity reference is not accepted"));
            if (t != QXmlStreamReader::StartElement) Fail(R.hasError() ? R.errorString() : QStringLiteral("Bad value"));
            if (++Depth > kMaxElementDepth) Fail(QStringLiteral("Element nesting too deep"));
            break;
        }
        const QString type = Name();
        TRpcCustomItem item;
        // Structs and arrays receive nesting + 1. A top-level container therefore arrives with 1,
        // and the check against kMaxNesting allows 64 levels, the same count the writer allows.
        if (type == QLatin1String("STRUCT")) item = Struct(nesting + 1);
        else if (type == QLatin1String("ARRAY")) item = Array(nesting + 1);
        else item = Scalar(type);
        // Scalar, Struct and Array each stop after their own end tag, so </value> must be the next
        // token.
        ExpectEnd("VALUE");
        return item;
    }

    TRpcCustomItem Struct(int nesting) {
        if (nesting > kMaxNesting) Fail(QStringLiteral("Value nesting too deep"));
        auto st = std::make_shared<TRpcStruct>();
        for (;;) {
            const auto t = Next();
            // Each member must be exactly <name>, <value>, </member>, with only whitespace or
            // comments between them. An empty <struct></struct> gives an empty struct.
            if (t == QXmlStreamReader::EndElement && Name() == QLatin1String("STRUCT")) break;
            if (t != QXmlStreamReader::StartElement || Name() != QLatin1String("MEMBER"))
                Fail(QStringLiteral("Expected <member>"));
            ExpectStart("NAME");
            const QString key = ElementText();
            ExpectStart("VALUE");
            st->AddItem(key, Value(nesting));
            ExpectEnd("MEMBER");
        }
        return TRpcCustomItem::FromStruct(st);
    }

    TRpcCustomItem Array(int nesting) {
        if (nesting > kMaxNesting) Fail(QStringLiteral("Value nesting too deep"));
        auto arr = std::make_shared<TRpcArray>();
        // <data> must follow <array> directly. An empty <data></data> yields an empty array.
        ExpectStart("DATA");
        for (;;) {
            const auto t = Next();
            if (t == QXmlStreamReader::EndElement && Name() == QLatin1String("DATA")) break;
            if (t != QXmlStreamReader::StartElement || Name() != QLatin1String("VALUE"))
                Fail(QStringLiteral("Expected <value>"));
            arr->AddItem(Value(nesting));
        }
        ExpectEnd("ARRAY");
        return TRpcCustomItem::FromArray(arr);
    }

    // <params> ... </params>, the opening tag already read.
    QList<TRpcCustomItem> Params() {
        QList<TRpcCustomItem> list;
        for (;;) {
            const auto t = Next();
            // Each <param> holds exactly one <value>. The list keeps document order and may be
            // empty.
            if (t == QXmlStreamReader::EndElement && Name() == QLatin1String("PARAMS")) return list;
            if (t != QXmlStreamReader::StartElement || Name() != QLatin1String("PARAM"))
                Fail(QStringLiteral("Expected <param>"));
            ExpectStart("VALUE");
            list.append(Value(0));
            ExpectEnd("PARAM");
        }
    }

    void ExpectDocumentEnd() {
        // Next skips trailing whitespace and comments after the root element; anything else fails.
        if (Next() != QXmlStreamReader::EndDocument) Fail(QStringLiteral("Content after the document"));
    }

    QXmlStreamReader R;
    int Depth = 0;
};

}  // namespace

QString ValueText(const TRpcCustomItem& item, int level) {
    QString out;
    AppendValue(out, item, level, 0);
    return out;
}

// The method name is escaped with RpcEscape. ParamLines is used even for an empty list, which
// gives an empty <params> block.
QString MethodCall(const QString& method, const QList<TRpcCustomItem>& params) {
    QStringList lines;
    lines << QString::fromLatin1(kXmlDeclaration) << QStringLiteral("<methodCall>")
          << QStringLiteral("  <methodName>") + RpcEscape(method) + QStringLiteral("</methodName>");
    lines << ParamLines(params);
    lines << QStringLiteral("</methodCall>");
    return JoinLines(lines);
}

QString MethodResponse(const QList<TRpcCustomItem>& values) {
    QStringList lines;
    lines << QString::fromLatin1(kXmlDeclaration) << QStringLiteral("<methodResponse>");
    lines << ParamLines(values);
    lines << QStringLiteral("</methodResponse>");
    return JoinLines(lines);
}

// The fault struct is rendered at level 0 and forms one block entry between the <fault> lines.
QString FaultResponse(int32_t code, const QString& message) {
    auto st = std::make_shared<TRpcStruct>();
    st->AddItem(QStringLiteral("faultCode"), TRpcCustomItem::FromInteger(code));
    st->AddItem(QStringLiteral("faultString"), TRpcCustomItem::FromString(message));
    QStringList lines;
    lines << QString::fromLatin1(kXmlDeclaration) << QStringLiteral("<methodResponse>") << QStringLiteral("<fault>")
          << ValueText(TRpcCustomItem::FromStruct(st)) << QStringLiteral("</fault>")
          << QStringLiteral("</methodResponse>");
    return JoinLines(lines);
}

// The replacement works on the text before parsing, so only these exact spellings match, in any
// letter case. <String></String> is rewritten, but a string holding two blanks is not. Strings are
// replaced before values, and the two sets do not overlap.
QString FixEmptyStrings(const QString& text) {
    static const char* const kEmptyStrings[] = {"<string></string>", "<string></nil></string>",
                                                 "<string></null></string>", "<string> </string>"};
    static const char* const kEmptyValues[] = {"<value></value>", "<value></nil></value>", "<value></null></value>",
                                               "<value> </value>"};
    QString s = text;
    for (const char* e : kEmptyStrings)
        s.replace(QLatin1String(e), QLatin1String("<string>[NULL]</string>"), Qt::CaseInsensitive);
    for (const char* e : kEmptyValues)
        s.replace(QLatin1String(e), QLatin1String("<value>[NULL]</value>"), Qt::CaseInsensitive);
    return s;
}

TRpcResult ParseResponse(const QString& text, bool fixEmptyStrings) {
    TRpcResult result;
    // A text that contains xml nowhere, in any letter case, is rejected before any parsing.
    const QString doc = fixEmptyStrings ? FixEmptyStrings(text) : text;
    auto invalid = [&] {
        result.SetError(kInvalidPayloadCode, QString::fromLatin1(kInvalidPayloadText));
        return result;
    };
    if (!doc.contains(QLatin1String("xml"), Qt::CaseInsensitive)) return invalid();
    try {
        TParser p(doc);
        p.ExpectStart("METHODRESPONSE");
        // After the root start tag, one of three forms is accepted: <params>, <fault>, or an
        // immediately closed <methodResponse>. The last leaves the default result.
        const auto t = p.Next();
        if (t == QXmlStreamReader::StartElement && p.Name() == QLatin1String("PARAMS")) {
            const QList<TRpcCustomItem> values = p.Params();
            p.ExpectEnd("METHODRESPONSE");
            p.ExpectDocumentEnd();
            // Only the first returned value is kept. An empty <params> leaves the result as
            // constructed.
            if (!values.isEmpty()) result.SetItem(values.first());
        } else if (t == QXmlStreamReader::StartElement && p.Name() == QLatin1String("FAULT")) {
            p.ExpectStart("VALUE");
            const TRpcCustomItem v = p.Value(0);
            p.ExpectEnd("FAULT");
            p.ExpectEnd("METHODRESPONSE");
            p.ExpectDocumentEnd();
            result.SetItem(v);
            if (!result.IsError()) return invalid();  // a fault must carry faultCode
        } else if (!(t == QXmlStreamReader::EndElement && p.Name() == QLatin1String("METHODRESPONSE"))) {
            return invalid();
        }
    } catch (const ERpcError&) {
        // Every parser refusal arrives as ERpcError and becomes error 601, and SetError replaces
        // whatever the result already held.
        return invalid();
    }
    return result;
}

TRpcCall ParseCall(const QString& text, bool fixEmptyStrings) {
    TParser p(fixEmptyStrings ? FixEmptyStrings(text) : text);
    TRpcCall call;
    p.ExpectStart("METHODCALL");
    p.ExpectStart("METHODNAME");
    // Blanks around the method name are trimmed, so a name made only of blanks counts as empty and
    // fails.
    call.Method = p.ElementText().trimmed();
    if (call.Method.isEmpty()) p.Fail(QStringLiteral("Empty method name"));
    // A call without <params> is accepted and has an empty parameter list.
    const auto t = p.Next();
    if (t == QXmlStreamReader::StartElement && p.Name() == QLatin1String("PARAMS")) {
        call.Params = p.Params();
        p.ExpectEnd("METHODCALL");
    } else if (!(t == QXmlStreamReader::EndElement && p.Name() == QLatin1String("METHODCALL"))) {
        p.Fail(QStringLiteral("Expected <params>"));
    }
    p.ExpectDocumentEnd();
    return call;
}

}  // namespace XmlRpcDocument
