// Value model, document text, Windows-1251 conversion and response/call parsing.

#include "ports/XmlRpcDocument.h"
#include "ports/XmlRpcValue.h"
#include "ports/XmlRpcWin1251.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using XmlRpcDocument::ParseCall;
using XmlRpcDocument::ParseResponse;

// Every generated request or response must start with exactly this declaration and two CRLF pairs,
// because the expected texts below compare the whole document character for character.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n\r\n";

// Converts UTF-8 source literals to QString, so the Cyrillic and symbol literals in later tests
// reach the code under test unchanged.
QString Q(const char* s) { return QString::fromUtf8(s); }

// ---- value model ----

TEST(XmlRpcValue, StringIsStoredEscapedAndReadsBackUnchanged) {
    // The input holds each of the five XML special characters plus a ready-made "&amp;", to show
    // that escaping is applied once to everything.
    const QString text = Q("a<b & 'c' > \"d\" &amp;");
    const auto item = TRpcCustomItem::FromString(text);
    // The stored raw form is escaped, so the literal "&amp;" becomes "&amp;amp;". AsString
    // reverses exactly that one step and returns the original text.
    EXPECT_EQ(item.AsRawString(), Q("a&lt;b &amp; &apos;c&apos; &gt; &quot;d&quot; &amp;amp;"));
    EXPECT_EQ(item.AsString(), text);
}

// Table-driven check: each typed reader must throw ERpcError whose what() text is the exact
// message paired with it. The table keeps the messages' wording as the code produces it.
TEST(XmlRpcValue, ReadingTheWrongTypeGivesTheTypeError) {
    struct TCase {
        const char* Expected;
        std::function<void(const TRpcCustomItem&)> Read;
    };
    const TCase cases[] = {
        {"Item is not a string type", [](const TRpcCustomItem& i) { i.AsString(); }},
        {"Item is not a integer type", [](const TRpcCustomItem& i) { i.AsInteger(); }},
        {"Item is not a double type", [](const TRpcCustomItem& i) { i.AsFloat(); }},
        {"Item is not a boolean type", [](const TRpcCustomItem& i) { i.AsBoolean(); }},
        {"Item is not a date type", [](const TRpcCustomItem& i) { i.AsDateTime(); }},
        {"Item is not a base64 type", [](const TRpcCustomItem& i) { i.AsBase64(); }},
        {"Item is not a array type", [](const TRpcCustomItem& i) { i.AsArray(); }},
        {"Item is not a struct type", [](const TRpcCustomItem& i) { i.AsStruct(); }},
    };
    // A new item is dtNone and holds none of the types; a struct holds only struct.
    const TRpcCustomItem none;
    EXPECT_EQ(none.DataType(), TDataType::dtNone);
    // ADD_FAILURE catches a reader that returns quietly on a dtNone item instead of throwing.
    for (const TCase& c : cases) {
        try {
            c.Read(none);
            ADD_FAILURE() << "no error for " << c.Expected;
        } catch (const ERpcError& e) {
            EXPECT_STREQ(e.what(), c.Expected);
        }
    }
    // A struct item built from a null pointer is still typed as struct. AsStruct does not throw on
    // it, while any other reader does.
    const auto st = TRpcCustomItem::FromStruct(nullptr);
    EXPECT_NO_THROW(st.AsStruct());
    EXPECT_THROW(st.AsArray(), ERpcError);
    // No conversion is made between types: an integer item cannot be read as a string.
    EXPECT_THROW(TRpcCustomItem::FromInteger(1).AsString(), ERpcError);
}

// SetItem inspects a struct for a faultCode member. When one is present, the result becomes an
// error carrying that code and the unescaped faultString.
TEST(XmlRpcValue, StructWithFaultCodeMakesTheResultAnError) {
    auto st = std::make_shared<TRpcStruct>();
    st->AddItem("faultCode", TRpcCustomItem::FromInteger(5));
    st->AddItem("faultString", TRpcCustomItem::FromString("broken <line>"));
    TRpcResult r;
    r.SetItem(TRpcCustomItem::FromStruct(st));
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(r.FErrorCode, 5);
    EXPECT_EQ(r.FErrorMsg, Q("broken <line>"));

    auto plain = std::make_shared<TRpcStruct>();
    plain->AddItem("ID", TRpcCustomItem::FromString("1"));
    // Calling SetItem again on the same result with a struct that has no faultCode clears the
    // error state. The struct then becomes readable as an ordinary value.
    r.SetItem(TRpcCustomItem::FromStruct(plain));
    EXPECT_FALSE(r.IsError());
    EXPECT_EQ(r.AsStruct()->Keys("ID").AsString(), Q("1"));
    // Key lookup is case-sensitive: "ID" is found, and "id" throws rather than returning an empty
    // item.
    EXPECT_THROW(r.AsStruct()->Keys("id"), ERpcError);  // keys are exact
}

// ---- document text ----

TEST(XmlRpcDocumentText, RequestWithEachScalarType) {
    // Request layout: the method name, then one param block per added item, each wrapped in blank
    // CRLF lines with fixed indentation.
    TRpcFunction f("SendData");
    f.AddItemInteger(-42);
    f.AddItemString(Q("x<&'"));
    f.AddItem(TRpcCustomItem::FromFloat(1.5));
    f.AddItemBoolean(true);
    f.AddItemBoolean(false);
    // Dates are written as yyyyMMddThh:mm:ss with no dashes, so 2024-01-31 08:05:09 becomes
    // 20240131T08:05:09.
    f.AddItem(TRpcCustomItem::FromDateTime(QDateTime(QDate(2024, 1, 31), QTime(8, 5, 9))));
    // The base64 text is passed through as given; the item does not encode it again.
    f.AddItem(TRpcCustomItem::FromBase64("AAEC"));
    const QString expected = Q(kHead) + Q(
        "<methodCall>\r\n\r\n"
        "  <methodName>SendData</methodName>\r\n\r\n"
        "   <params>\r\n\r\n"
        "   <param>\r\n\r\n<value><int>-42</int></value>\r\n\r\n   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><string>x&lt;&amp;&apos;</string></value>\r\n\r\n   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><double>1.5</double></value>\r\n\r\n   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><boolean>1</boolean></value>\r\n\r\n   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><boolean>0</boolean></value>\r\n\r\n   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><dateTime.iso8601>20240131T08:05:09</dateTime.iso8601></value>\r\n\r\n"
        "   </param>\r\n\r\n"
        "   <param>\r\n\r\n<value><base64>AAEC</base64></value>\r\n\r\n   </param>\r\n\r\n"
        "   </params>\r\n\r\n"
        "</methodCall>\r\n\r\n");
    EXPECT_EQ(f.RequestXML(), expected);
}

TEST(XmlRpcDocumentText, StructAndArrayBlocks) {
    auto arr = std::make_shared<TRpcArray>();
    arr->AddItem(TRpcCustomItem::FromInteger(1));
    arr->AddItem(TRpcCustomItem::FromString("a"));
    auto st = std::make_shared<TRpcStruct>();
    st->AddItem("ID", TRpcCustomItem::FromString("L1"));
    st->AddItem("List", TRpcCustomItem::FromArray(arr));
    // A function built without a name and given a return value produces a methodResponse. Nested
    // struct and array blocks are indented two spaces per level, with single CRLF line ends inside
    // the value.
    TRpcFunction f;
    f.AddReturn(TRpcCustomItem::FromStruct(st));
    const QString expected = Q(kHead) + Q(
        "<methodResponse>\r\n\r\n"
        "   <params>\r\n\r\n"
        "   <param>\r\n\r\n"
        "<value>\r\n"
        "  <struct>\r\n"
        "    <member>\r\n"
        "      <name>ID</name>\r\n"
        "      <value><string>L1</string></value>\r\n"
        "    </member>\r\n"
        "    <member>\r\n"
        "      <name>List</name>\r\n"
        "      <value>\r\n"
        "        <array>\r\n"
        "          <data>\r\n"
        "            <value><int>1</int></value>\r\n"
        "            <value><string>a</string></value>\r\n"
        "          </data>\r\n"
        "        </array>\r\n"
        "      </value>\r\n"
        "    </member>\r\n"
        "  </struct>\r\n"
        "</value>\r\n\r\n"
        "   </param>\r\n\r\n"
        "   </params>\r\n\r\n"
        "</methodResponse>\r\n\r\n");
    EXPECT_EQ(f.ResponseXML(), expected);
}

TEST(XmlRpcDocumentText, FaultResponse) {
    TRpcFunction f;
    // SetError makes ResponseXML emit a fault block holding a struct with faultCode and
    // faultString, in place of params.
    f.SetError(1000, "Requested method was not registered on the server: X");
    const QString expected = Q(kHead) + Q(
        "<methodResponse>\r\n\r\n"
        "<fault>\r\n\r\n"
        "<value>\r\n"
        "  <struct>\r\n"
        "    <member>\r\n"
        "      <name>faultCode</name>\r\n"
        "      <value><int>1000</int></value>\r\n"
        "    </member>\r\n"
        "    <member>\r\n"
        "      <name>faultString</name>\r\n"
        "      <value><string>Requested method was not registered on the server: X</string></value>\r\n"
        "    </member>\r\n"
        "  </struct>\r\n"
        "</value>\r\n\r\n"
        "</fault>\r\n\r\n"
        "</methodResponse>\r\n\r\n");
    EXPECT_EQ(f.ResponseXML(), expected);
    // Feeding the generated fault text back into the parser must yield the same code and message,
    // which shows that writer and reader agree.
    const TRpcResult r = ParseResponse(f.ResponseXML());
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(r.FErrorCode, 1000);
    EXPECT_EQ(r.FErrorMsg, Q("Requested method was not registered on the server: X"));
}

TEST(XmlRpcDocumentText, SelfContainingStructIsRefusedNotRecursedForever) {
    auto st = std::make_shared<TRpcStruct>();
    // The struct holds a shared pointer to itself. Serialising it must throw ERpcError instead of
    // recursing without end.
    st->AddItem("me", TRpcCustomItem::FromStruct(st));
    TRpcFunction f("X");
    f.AddItem(TRpcCustomItem::FromStruct(st));
    EXPECT_THROW(f.RequestXML(), ERpcError);
    // Break the cycle so the test does not leak.
    *st = TRpcStruct();
}

// ---- Windows-1251 ----

TEST(XmlRpcWin1251, KnownLettersAndSigns) {
    struct TCase { const char* Utf8; unsigned char Byte; };
    // Each case pairs one character with its single Windows-1251 byte. Encoding must produce
    // exactly that byte, and decoding it must give the character back.
    const TCase cases[] = {{"А", 0xC0}, {"я", 0xFF}, {"Ё", 0xA8}, {"ё", 0xB8}, {"№", 0xB9},
                           {"€", 0x88}, {"«", 0xAB}, {"Ґ", 0xA5}, {"A", 0x41}};
    for (const TCase& c : cases) {
        const QByteArray b = XmlRpcWin1251::Encode(Q(c.Utf8));
        ASSERT_EQ(b.size(), 1) << c.Utf8;
        EXPECT_EQ(static_cast<unsigned char>(b[0]), c.Byte) << c.Utf8;
        EXPECT_EQ(XmlRpcWin1251::Decode(b), Q(c.Utf8));
    }
    // A character with no place in the code page is encoded as a single '?'.
    EXPECT_EQ(XmlRpcWin1251::Encode(Q("中")), QByteArray("?"));
}

// Decoding all 256 byte values must give 256 characters that encode back to the same bytes. So no
// byte is lost or merged with another.
TEST(XmlRpcWin1251, EveryByteSurvivesARoundTrip) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
    const QString text = XmlRpcWin1251::Decode(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(XmlRpcWin1251::Encode(text), all);
}

// ---- parsing ----

QString Response(const char* valuePart) {
    // Wraps a value fragment in a minimal methodResponse with no whitespace between elements, so
    // each case tests only the value part.
    return Q("<?xml version=\"1.0\"?><methodResponse><params><param>") + Q(valuePart) +
           Q("</param></params></methodResponse>");
}

TEST(XmlRpcParse, ResponseValueCases) {
    struct TCase {
        const char* Value;
        TDataType Type;
        const char* Text;  // expected text for strings
    };
    // Empty or whitespace-only content, nil and NULL markers in either letter case, and the
    // literal "[NULL]" all read back as an empty string. A value with bare text and no type tag is
    // read as a string.
    const TCase cases[] = {
        {"<value></value>", TDataType::dtString, ""},
        {"<value> </value>", TDataType::dtString, ""},
        {"<value></nil></value>", TDataType::dtString, ""},
        {"<VALUE></NULL></VALUE>", TDataType::dtString, ""},
        {"<value>bare text</value>", TDataType::dtString, "bare text"},
        {"<value><string></string></value>", TDataType::dtString, ""},
        {"<value><string></nil></string></value>", TDataType::dtString, ""},
        {"<value><string> </string></value>", TDataType::dtString, ""},
        {"<value><string>[NULL]</string></value>", TDataType::dtString, ""},
        {"<value><string>a&lt;b&amp;c&apos;</string></value>", TDataType::dtString, "a<b&c'"},
        {"<Value><String>Case</String></Value>", TDataType::dtString, "Case"},
    };
    for (const TCase& c : cases) {
        const TRpcResult r = ParseResponse(Response(c.Value));
        ASSERT_FALSE(r.IsError()) << c.Value << ": " << r.FErrorMsg.toStdString();
        EXPECT_EQ(r.DataType(), c.Type) << c.Value;
        EXPECT_EQ(r.AsString(), Q(c.Text)) << c.Value;
    }
}

TEST(XmlRpcParse, ResponseScalarTypes) {
    EXPECT_EQ(ParseResponse(Response("<value><int>-7</int></value>")).AsInteger(), -7);
    // i4 is accepted as another name for int, up to the largest 32-bit value.
    EXPECT_EQ(ParseResponse(Response("<value><i4>2147483647</i4></value>")).AsInteger(), 2147483647);
    EXPECT_TRUE(ParseResponse(Response("<value><boolean>1</boolean></value>")).AsBoolean());
    EXPECT_FALSE(ParseResponse(Response("<value><boolean>0</boolean></value>")).AsBoolean());
    EXPECT_DOUBLE_EQ(ParseResponse(Response("<value><double>2.25</double></value>")).Value().AsFloat(), 2.25);
    // A comma decimal separator is accepted as well as a point, so "2,25" reads as 2.25.
    EXPECT_DOUBLE_EQ(ParseResponse(Response("<value><double>2,25</double></value>")).Value().AsFloat(), 2.25);
    // Base64 content is kept verbatim, including the trailing newline.
    EXPECT_EQ(ParseResponse(Response("<value><base64>AAEC\n</base64></value>")).Value().AsBase64(), Q("AAEC\n"));
    EXPECT_EQ(ParseResponse(Response("<value><dateTime.iso8601>20240131T08:05:09</dateTime.iso8601></value>"))
                  .Value()
                  .AsDateTime(),
              QDateTime(QDate(2024, 1, 31), QTime(8, 5, 9)));
}

TEST(XmlRpcParse, FaultStructGivesItsCodeAndText) {
    const TRpcResult r = ParseResponse(Q(
        "<?xml version=\"1.0\"?><methodResponse><fault><value><struct>"
        "<member><name>faultCode</name><value><int>5</int></value></member>"
        "<member><name>faultString</name><value><string>no line</string></value></member>"
        "</struct></value></fault></methodResponse>"));
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.FErrorCode, 5);
    EXPECT_EQ(r.FErrorMsg, Q("no line"));
}

// Builds the given number of array levels around a single int. Nested(2) gives two array wrappers,
// and so two levels to descend to reach the int.
QString Nested(int levels) {
    QString v = Q("<value><int>1</int></value>");
    for (int i = 0; i < levels; ++i) v = Q("<value><array><data>") + v + Q("</data></array></value>");
    return v;
}

// ParseResponse reports every bad or refused input as error 601 with one fixed message instead of
// throwing. The cases cover a bad int and an int beyond 32 bits, a boolean other than 0 or 1, a
// date that is too short and one with month 13, an unknown type tag, an undeclared entity, a
// DOCTYPE even when it declares its entity, nesting one level past the limit, and a fault whose
// value is not a struct.
TEST(XmlRpcParse, BadOrRefusedResponsesGiveError601) {
    const QString cases[] = {
        QString(),                                   // empty body
        Q("<methodResponse/>"),                      // no "xml" at all
        Q("<?xml version=\"1.0\"?><methodResponse><params>"),  // cut short
        Response("<value><int>12x</int></value>"),
        Response("<value><int>99999999999</int></value>"),
        Response("<value><boolean>2</boolean></value>"),
        Response("<value><dateTime.iso8601>2024</dateTime.iso8601></value>"),
        Response("<value><dateTime.iso8601>20241331T08:05:09</dateTime.iso8601></value>"),
        Response("<value><blob>1</blob></value>"),
        Response("<value><string>&undeclared;</string></value>"),
        Q("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaa\">]>") +
            Response("<value><string>&a;</string></value>").mid(21),
        Response(Nested(XmlRpcDocument::kMaxNesting + 1).toUtf8().constData()),
        Q("<?xml version=\"1.0\"?><methodResponse><fault><value><string>x</string></value></fault>"
          "</methodResponse>"),
    };
    for (const QString& c : cases) {
        const TRpcResult r = ParseResponse(c);
        EXPECT_TRUE(r.IsError()) << c.toStdString();
        EXPECT_EQ(r.FErrorCode, 601) << c.toStdString();
        EXPECT_EQ(r.FErrorMsg, Q("Invalid payload received from xml-rpc server"));
    }
}

// Exactly kMaxNesting levels are accepted. The loop then steps down through the first item of each
// array until it reaches the inner int.
TEST(XmlRpcParse, NestingUpToTheLimitIsAccepted) {
    TRpcResult r = ParseResponse(Response(Nested(XmlRpcDocument::kMaxNesting).toUtf8().constData()));
    ASSERT_FALSE(r.IsError()) << r.FErrorMsg.toStdString();
    TRpcCustomItem v = r.Value();
    for (int i = 0; i < XmlRpcDocument::kMaxNesting; ++i) v = v.AsArray()->Items(0);
    EXPECT_EQ(v.AsInteger(), 1);
}

// A full call with a Cyrillic struct key, escaped text, an empty string and a nested array is
// passed through the wire encoding and back.
TEST(XmlRpcParse, CallRoundTripThroughWindows1251Bytes) {
    auto arr = std::make_shared<TRpcArray>();
    arr->AddItem(TRpcCustomItem::FromBoolean(true));
    auto st = std::make_shared<TRpcStruct>();
    st->AddItem(Q("Имя"), TRpcCustomItem::FromString(Q("Линия №1 <A&B>")));
    st->AddItem("arr", TRpcCustomItem::FromArray(arr));
    TRpcFunction f("OnState");
    f.AddItemInteger(7);
    // An empty string parameter must come back as an empty QString, not fail or become some other
    // type.
    f.AddItemString(QString());
    f.AddItem(TRpcCustomItem::FromStruct(st));

    // The bytes on the wire are Windows-1251; the reader must not decode them again.
    const QString received = XmlRpcWin1251::Decode(XmlRpcWin1251::Encode(f.RequestXML()));
    const auto call = ParseCall(received);
    EXPECT_EQ(call.Method, Q("OnState"));
    ASSERT_EQ(call.Params.size(), 3);
    EXPECT_EQ(call.Params[0].AsInteger(), 7);
    EXPECT_EQ(call.Params[1].AsString(), QString());
    const auto back = call.Params[2].AsStruct();
    EXPECT_EQ(back->Keys(Q("Имя")).AsString(), Q("Линия №1 <A&B>"));
    EXPECT_TRUE(back->Keys("arr").AsArray()->Items(0).AsBoolean());
}

// Unlike ParseResponse, ParseCall throws ERpcError on bad input. The cases are an empty body, a
// missing method name, an empty method name, a param without a value, a DOCTYPE, and a second
// element after the root.
TEST(XmlRpcParse, MalformedCallsThrow) {
    const char* cases[] = {
        "",
        "<?xml version=\"1.0\"?><methodCall></methodCall>",
        "<?xml version=\"1.0\"?><methodCall><methodName></methodName></methodCall>",
        "<?xml version=\"1.0\"?><methodCall><methodName>a</methodName><params><param></param></params></methodCall>",
        "<?xml version=\"1.0\"?><!DOCTYPE x><methodCall><methodName>a</methodName></methodCall>",
        "<?xml version=\"1.0\"?><methodCall><methodName>a</methodName></methodCall><extra/>",
    };
    for (const char* c : cases) EXPECT_THROW(ParseCall(Q(c)), ERpcError) << c;
    // A call with a method name and no params element is valid and yields that name.
    EXPECT_EQ(ParseCall(Q("<?xml version=\"1.0\"?><methodCall><methodName>a</methodName></methodCall>")).Method,
              Q("a"));
}

}  // namespace
