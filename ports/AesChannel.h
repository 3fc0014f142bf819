#pragma once
// The encrypted channel of the line-driver service: AES-128 in ECB mode.
//
// Padding: PKCS#7 on both sides, for the key exchange and for bodies. A 16-byte
// input therefore encrypts to 32 bytes (one full padding block), and decryption
// refuses any input whose padding does not check out.
//
// Key exchange (once per connection, before the first request):
//   client -> server  Encrypt(psk, psk)                 32 bytes
//   server            Decrypt(psk, ...) must give psk, else the connection is closed
//   server -> client  Encrypt(psk, work key)            32 bytes, work key = 16 fresh bytes
//   client            Decrypt(psk, ...) must give 16 bytes: the work key
// Bodies then travel as the Base64 text of Encrypt(work key, Windows-1251 bytes).
//
// The pre-shared key must equal the one the line-driver service uses; kPreSharedKey
// is our default and every user of the channel can be given another.

#include <QByteArray>
#include <QString>

#include <optional>

namespace AesChannel {

inline constexpr int kKeySize = 16;
inline constexpr int kExchangeSize = 32;  // one 16-byte key plus a padding block

// Default pre-shared key, 16 bytes.
inline constexpr char kPreSharedKey[kKeySize + 1] = "N4100cfgLineKey!";
QByteArray DefaultPreSharedKey();

// Buffer form. Both return nothing when the key is not 16 bytes or, on
// decryption, when the input length or padding is wrong.
std::optional<QByteArray> Encrypt(const QByteArray& key, const QByteArray& plain);
std::optional<QByteArray> Decrypt(const QByteArray& key, const QByteArray& cipher);

// String form: text -> Windows-1251 bytes -> encrypt -> Base64 text, and back.
std::optional<QString> EncryptString(const QByteArray& key, const QString& text);
std::optional<QString> DecryptString(const QByteArray& key, const QString& base64);

// Key exchange steps.
QByteArray ClientHello(const QByteArray& psk);                               // 32 bytes
bool ServerAcceptsHello(const QByteArray& psk, const QByteArray& hello);
QByteArray ServerKeyReply(const QByteArray& psk, const QByteArray& workKey);  // 32 bytes
std::optional<QByteArray> ClientWorkKey(const QByteArray& psk, const QByteArray& reply);

// A fresh 16-byte work key (random GUID bytes).
QByteArray NewWorkKey();

}  // namespace AesChannel
