#pragma once
// The value model of the XML-RPC layer.
//
// A TRpcCustomItem holds one value of one TDataType. Structs and arrays are
// shared by reference (std::shared_ptr), so copying an item that holds a struct
// copies the reference, as the line-driver client expects of its reference-counted
// values. Strings are stored XML-escaped; AsString() gives the plain text back and
// AsRawString() the stored, escaped form that goes into a document unchanged.
//
// Reading an item as a type it does not hold throws ERpcError with the layer's
// own texts ("Item is not a string type", ...). ERpcError is also what a server
// method handler throws to answer with a fault.

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

enum class TDataType {
    dtFloat,
    dtInteger,
    dtString,
    dtBoolean,
    dtDateTime,
    dtBase64,
    dtStruct,
    dtArray,
    dtError,
    dtNone,
    dtName,
    dtValue,
};

// The error of this layer: a message and, where one applies, a fault code.
class ERpcError : public std::runtime_error {
public:
    explicit ERpcError(const QString& message, int32_t code = 0)
        : std::runtime_error(message.toStdString()), FCode(code) {}
    int32_t Code() const { return FCode; }
    QString Message() const { return QString::fromStdString(what()); }

private:
    int32_t FCode;
};

// Texts of the type errors.
namespace RpcTypeErrors {
inline constexpr const char* kNotString = "Item is not a string type";
inline constexpr const char* kNotInteger = "Item is not a integer type";
inline constexpr const char* kNotDouble = "Item is not a double type";
inline constexpr const char* kNotBoolean = "Item is not a boolean type";
inline constexpr const char* kNotDate = "Item is not a date type";
inline constexpr const char* kNotBase64 = "Item is not a base64 type";
inline constexpr const char* kNotArray = "Item is not a array type";
inline constexpr const char* kNotStruct = "Item is not a struct type";
}  // namespace RpcTypeErrors

// XML escaping of stored strings: "&" first, then "<", ">", '"', "'".
QString RpcEscape(const QString& text);
// The reverse: "&lt;", "&gt;", "&quot;", "&apos;" first, "&amp;" last.
QString RpcUnescape(const QString& text);

class TRpcStruct;
class TRpcArray;

class TRpcCustomItem {
public:
    TRpcCustomItem() = default;

    static TRpcCustomItem FromString(const QString& s);
    static TRpcCustomItem FromInteger(int32_t v);
    static TRpcCustomItem FromFloat(double v);
    static TRpcCustomItem FromBoolean(bool v);
    static TRpcCustomItem FromDateTime(const QDateTime& v);
    static TRpcCustomItem FromBase64(const QString& encoded);
    static TRpcCustomItem FromStruct(std::shared_ptr<TRpcStruct> v);
    static TRpcCustomItem FromArray(std::shared_ptr<TRpcArray> v);

    TDataType DataType() const { return FDataType; }

    void Clear();
    void SetString(const QString& s);        // stores the escaped text
    void SetRawString(const QString& escaped);
    void SetInteger(int32_t v);
    void SetFloat(double v);
    void SetBoolean(bool v);
    void SetDateTime(const QDateTime& v);
    void SetBase64(const QString& encoded);  // already Base64 text
    void SetStruct(std::shared_ptr<TRpcStruct> v);
    void SetArray(std::shared_ptr<TRpcArray> v);

    QString AsString() const;
    QString AsRawString() const;
    int32_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    QString AsBase64() const;
    std::shared_ptr<TRpcStruct> AsStruct() const;
    std::shared_ptr<TRpcArray> AsArray() const;

private:
    TDataType FDataType = TDataType::dtNone;
    QString FString;
    int32_t FInteger = 0;
    double FFloat = 0.0;
    bool FBoolean = false;
    QDateTime FDateTime;
    QString FBase64;
    std::shared_ptr<TRpcStruct> FStruct;
    std::shared_ptr<TRpcArray> FArray;
};

// Ordered key/value pairs; look-up by exact key, first match wins.
class TRpcStruct {
public:
    void AddItem(const QString& key, const TRpcCustomItem& item) { FItems.append({key, item}); }
    bool KeyExists(const QString& key) const { return Find(key) != nullptr; }
    // Throws ERpcError when the key is missing.
    const TRpcCustomItem& Keys(const QString& key) const;
    const TRpcCustomItem* Find(const QString& key) const;
    qsizetype Count() const { return FItems.size(); }
    const QString& KeyAt(qsizetype i) const { return FItems.at(i).first; }
    const TRpcCustomItem& ItemAt(qsizetype i) const { return FItems.at(i).second; }

private:
    QList<std::pair<QString, TRpcCustomItem>> FItems;
};

// Ordered list of values.
class TRpcArray {
public:
    void AddItem(const TRpcCustomItem& item) { FItems.append(item); }
    qsizetype Count() const { return FItems.size(); }
    const TRpcCustomItem& Items(qsizetype i) const { return FItems.at(i); }
    const QList<TRpcCustomItem>& List() const { return FItems; }

private:
    QList<TRpcCustomItem> FItems;
};

// A method call under construction (client) or being answered (server).
class TRpcFunction {
public:
    TRpcFunction() = default;
    explicit TRpcFunction(const QString& method) : FObjectMethod(method) {}

    QString FObjectMethod;

    void SetObjectMethod(const QString& m) { FObjectMethod = m; }
    const QString& ObjectMethod() const { return FObjectMethod; }

    // Call parameters, in order.
    void AddItem(const TRpcCustomItem& item) { FParams.append(item); }
    void AddItemString(const QString& s) { AddItem(TRpcCustomItem::FromString(s)); }
    void AddItemInteger(int32_t v) { AddItem(TRpcCustomItem::FromInteger(v)); }
    void AddItemBoolean(bool v) { AddItem(TRpcCustomItem::FromBoolean(v)); }
    const QList<TRpcCustomItem>& Params() const { return FParams; }

    // Server side: return values and the error that turns the answer into a fault.
    void AddReturn(const TRpcCustomItem& item) { FReturns.append(item); }
    const QList<TRpcCustomItem>& Returns() const { return FReturns; }
    void SetError(int32_t code, const QString& msg) { FErrorCode = code; FErrorMsg = msg; }
    int32_t FErrorCode = 0;   // above 0: the answer is a fault
    QString FErrorMsg;

    // The request document of this call (method name and parameters).
    QString RequestXML() const;
    // The response document: a fault when FErrorCode > 0, else the return values.
    QString ResponseXML() const;

private:
    QList<TRpcCustomItem> FParams;
    QList<TRpcCustomItem> FReturns;
};

// The outcome of a call: a value, or an error with a code and a message.
class TRpcResult {
public:
    bool IsError() const { return FIsError; }
    int32_t FErrorCode = 0;
    QString FErrorMsg;

    // Takes the value; a struct holding "faultCode" turns the result into an error.
    void SetItem(const TRpcCustomItem& item);
    void SetError(int32_t code, const QString& msg);

    const TRpcCustomItem& Value() const { return FValue; }
    TDataType DataType() const { return FIsError ? TDataType::dtError : FValue.DataType(); }
    QString AsString() const { return FValue.AsString(); }
    int32_t AsInteger() const { return FValue.AsInteger(); }
    bool AsBoolean() const { return FValue.AsBoolean(); }
    std::shared_ptr<TRpcStruct> AsStruct() const { return FValue.AsStruct(); }
    std::shared_ptr<TRpcArray> AsArray() const { return FValue.AsArray(); }

private:
    bool FIsError = false;
    TRpcCustomItem FValue;
};
