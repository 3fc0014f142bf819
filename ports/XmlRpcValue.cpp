/*
 * Implements the value model: XML escaping helpers, typed items whose setters clear the item
 * before storing one value, getters that throw ERpcError when the stored type differs, key look-up
 * in structs, document building for a call, and fault detection in a result. Strings are kept
 * escaped and unescaped only when read through AsString.
 */
#include "ports/XmlRpcValue.h"

#include "ports/XmlRpcDocument.h"

// "&" must be replaced first; otherwise the ampersands of the entities added later would be
// escaped again, turning "<" into "&amp;lt;" instead of "&lt;".
QString RpcEscape(const QString& text) {
    QString s = text;
    s.replace(QLatin1String("&"), QLatin1String("&amp;"));
    s.replace(QLatin1String("<"), QLatin1String("&lt;"));
    s.replace(QLatin1String(">"), QLatin1String("&gt;"));
    s.replace(QLatin1String("\""), QLatin1String("&quot;"));
    s.replace(QLatin1String("'"), QLatin1String("&apos;"));
    return s;
}

// "&amp;" goes last so that escaped text such as "&amp;lt;" comes back as "&lt;" rather than "<",
// making this the exact inverse of RpcEscape.
QString RpcUnescape(const QString& text) {
    QString s = text;
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// ---- TRpcCustomItem ----

TRpcCustomItem TRpcCustomItem::FromString(const QString& s) { TRpcCustomItem i; i.SetString(s); return i; }
TRpcCustomItem TRpcCustomItem::FromInteger(int32_t v) { TRpcCustomItem i; i.SetInteger(v); return i; }
TRpcCustomItem TRpcCustomItem::FromFloat(double v) { TRpcCustomItem i; i.SetFloat(v); return i; }
TRpcCustomItem TRpcCustomItem::FromBoolean(bool v) { TRpcCustomItem i; i.SetBoolean(v); return i; }
TRpcCustomItem TRpcCustomItem::FromDateTime(const QDateTime& v) { TRpcCustomItem i; i.SetDateTime(v); return i; }
TRpcCustomItem TRpcCustomItem::FromBase64(const QString& e) { TRpcCustomItem i; i.SetBase64(e); return i; }
TRpcCustomItem TRpcCustomItem::FromStruct(std::shared_ptr<TRpcStruct> v) { TRpcCustomItem i; i.SetStruct(std::move(v)); return i; }
TRpcCustomItem TRpcCustomItem::FromArray(std::shared_ptr<TRpcArray> v) { TRpcCustomItem i; i.SetArray(std::move(v)); return i; }

// Resets to the default item: type dtNone, empty strings, and null struct and array pointers, so
// this item drops its reference to any shared struct or array.
void TRpcCustomItem::Clear() { *this = TRpcCustomItem(); }

// Plain text is escaped here. SetRawString below stores its argument as is, so plain text given
// there would be unescaped on read, e.g. "&amp;" read back as "&".
void TRpcCustomItem::SetString(const QString& s) { SetRawString(RpcEscape(s)); }
void TRpcCustomItem::SetRawString(const QString& escaped) { Clear(); FDataType = TDataType::dtString; FString = escaped; }
void TRpcCustomItem::SetInteger(int32_t v) { Clear(); FDataType = TDataType::dtInteger; FInteger = v; }
void TRpcCustomItem::SetFloat(double v) { Clear(); FDataType = TDataType::dtFloat; FFloat = v; }
void TRpcCustomItem::SetBoolean(bool v) { Clear(); FDataType = TDataType::dtBoolean; FBoolean = v; }
void TRpcCustomItem::SetDateTime(const QDateTime& v) { Clear(); FDataType = TDataType::dtDateTime; FDateTime = v; }
void TRpcCustomItem::SetBase64(const QString& e) { Clear(); FDataType = TDataType::dtBase64; FBase64 = e; }

void TRpcCustomItem::SetStruct(std::shared_ptr<TRpcStruct> v) {
    Clear();
    FDataType = TDataType::dtStruct;
    // A null pointer is replaced by a fresh empty struct, so an item set through this setter holds
    // a usable struct.
    FStruct = v ? std::move(v) : std::make_shared<TRpcStruct>();
}

void TRpcCustomItem::SetArray(std::shared_ptr<TRpcArray> v) {
    Clear();
    FDataType = TDataType::dtArray;
    FArray = v ? std::move(v) : std::make_shared<TRpcArray>();
}

// Each As* getter checks the exact stored type and never converts, e.g. AsFloat on an integer item
// throws "Item is not a double type".
static void Require(bool ok, const char* text) {
    if (!ok) throw ERpcError(QString::fromLatin1(text));
}

QString TRpcCustomItem::AsString() const {
    Require(FDataType == TDataType::dtString, RpcTypeErrors::kNotString);
    return RpcUnescape(FString);
}

QString TRpcCustomItem::AsRawString() const {
    Require(FDataType == TDataType::dtString, RpcTypeErrors::kNotString);
    return FString;
}

int32_t TRpcCustomItem::AsInteger() const {
    Require(FDataType == TDataType::dtInteger, RpcTypeErrors::kNotInteger);
    return FInteger;
}

double TRpcCustomItem::AsFloat() const {
    Require(FDataType == TDataType::dtFloat, RpcTypeErrors::kNotDouble);
    return FFloat;
}

bool TRpcCustomItem::AsBoolean() const {
    Require(FDataType == TDataType::dtBoolean, RpcTypeErrors::kNotBoolean);
    return FBoolean;
}

QDateTime TRpcCustomItem::AsDateTime() const {
    Require(FDataType == TDataType::dtDateTime, RpcTypeErrors::kNotDate);
    return FDateTime;
}

QString TRpcCustomItem::AsBase64() const {
    Require(FDataType == TDataType::dtBase64, RpcTypeErrors::kNotBase64);
    return FBase64;
}

std::shared_ptr<TRpcStruct> TRpcCustomItem::AsStruct() const {
    Require(FDataType == TDataType::dtStruct, RpcTypeErrors::kNotStruct);
    return FStruct;
}

std::shared_ptr<TRpcArray> TRpcCustomItem::AsArray() const {
    Require(FDataType == TDataType::dtArray, RpcTypeErrors::kNotArray);
    return FArray;
}

// ---- TRpcStruct ----

const TRpcCustomItem* TRpcStruct::Find(const QString& key) const {
    // Linear scan with case-sensitive comparison; with duplicate keys the earliest added pair is
    // returned.
    for (const auto& p : FItems)
        if (p.first == key) return &p.second;
    return nullptr;
}

// Unlike Find, a missing key throws ERpcError naming the key.
const TRpcCustomItem& TRpcStruct::Keys(const QString& key) const {
    const TRpcCustomItem* item = Find(key);
    if (!item) throw ERpcError(QStringLiteral("Key not found: ") + key);
    return *item;
}

// ---- TRpcFunction ----

QString TRpcFunction::RequestXML() const { return XmlRpcDocument::MethodCall(FObjectMethod, FParams); }

QString TRpcFunction::ResponseXML() const {
    // Only a positive code produces a fault document; zero or a negative code gives a normal
    // response with the return values.
    if (FErrorCode > 0) return XmlRpcDocument::FaultResponse(FErrorCode, FErrorMsg);
    return XmlRpcDocument::MethodResponse(FReturns);
}

// ---- TRpcResult ----

void TRpcResult::SetItem(const TRpcCustomItem& item) {
    // Error state is reset first, so a result reused for a plain value stops being an error.
    FIsError = false;
    FErrorCode = 0;
    FErrorMsg.clear();
    FValue = item;
    // Values that are not structs, and structs without "faultCode", are kept as the plain value.
    if (item.DataType() != TDataType::dtStruct) return;
    const auto st = item.AsStruct();
    const TRpcCustomItem* code = st->Find(QStringLiteral("faultCode"));
    if (!code) return;
    // A string code is trimmed and parsed, so " 1001 " gives 1001; any other type or an unparsable
    // string leaves 0, yet the result still becomes an error. The message is taken only from a
    // string "faultString".
    int32_t c = 0;
    if (code->DataType() == TDataType::dtInteger) c = code->AsInteger();
    else if (code->DataType() == TDataType::dtString) c = code->AsString().trimmed().toInt();
    QString msg;
    const TRpcCustomItem* text = st->Find(QStringLiteral("faultString"));
    if (text && text->DataType() == TDataType::dtString) msg = text->AsString();
    SetError(c, msg);
}

void TRpcResult::SetError(int32_t code, const QString& msg) {
    FIsError = true;
    FErrorCode = code;
    FErrorMsg = msg;
    // The value is cleared, so Value() of an error result has type dtNone.
    FValue.Clear();
}
