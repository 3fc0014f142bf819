/*
 * Implements AES-128 in ECB mode with PKCS#7 padding on OpenSSL's EVP interface, and reports every
 * failure as an empty optional rather than an error code. The string helpers chain three steps:
 * Windows-1251 encoding, encryption and Base64. The key-exchange helpers encrypt or decrypt a
 * 16-byte key under the pre-shared key. Their intended order is ClientHello, then
 * ServerAcceptsHello, then ServerKeyReply with NewWorkKey, then ClientWorkKey. After that, bodies
 * pass through EncryptString and DecryptString with the work key.
 */
#include "ports/AesChannel.h"

#include "ports/XmlRpcWin1251.h"

#include <QUuid>

#include <openssl/evp.h>

#include <memory>

namespace AesChannel {

namespace {

struct TCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<QByteArray> Run(const QByteArray& key, const QByteArray& in, bool encrypt) {
    if (key.size() != kKeySize) return std::nullopt;
    // Padded ciphertext is always one or more whole 16-byte blocks, so an empty input or a partial
    // block cannot decrypt and is refused before OpenSSL is called.
    if (!encrypt && (in.isEmpty() || in.size() % 16 != 0)) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, TCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    // Padding adds at most one block, so this size is enough for either direction; for example, a
    // 16-byte input encrypts to 32 bytes.
    QByteArray out(in.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.constData()),
                         static_cast<int>(in.size())) != 1)
        return std::nullopt;
    // On encryption this writes the padding block; on decryption it checks and strips the padding,
    // and wrong padding fails here.
    if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
    // Shrinks the buffer to the bytes actually produced by the update and final steps together.
    out.resize(n1 + n2);
    return out;
}

}  // namespace

QByteArray DefaultPreSharedKey() { return QByteArray(kPreSharedKey, kKeySize); }

std::optional<QByteArray> Encrypt(const QByteArray& key, const QByteArray& plain) { return Run(key, plain, true); }
std::optional<QByteArray> Decrypt(const QByteArray& key, const QByteArray& cipher) { return Run(key, cipher, false); }

std::optional<QString> EncryptString(const QByteArray& key, const QString& text) {
    const auto c = Encrypt(key, XmlRpcWin1251::Encode(text));
    if (!c) return std::nullopt;
    return QString::fromLatin1(c->toBase64());
}

std::optional<QString> DecryptString(const QByteArray& key, const QString& base64) {
    // Any invalid Base64 character makes the decoding fail instead of being skipped; surrounding
    // whitespace such as a trailing line end is trimmed first.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const auto plain = Decrypt(key, *decoded);
    if (!plain) return std::nullopt;
    return XmlRpcWin1251::Decode(*plain);
}

// Gives an empty array when encryption fails, which happens only when psk is not 16 bytes.
QByteArray ClientHello(const QByteArray& psk) { return Encrypt(psk, psk).value_or(QByteArray()); }

bool ServerAcceptsHello(const QByteArray& psk, const QByteArray& hello) {
    const auto plain = Decrypt(psk, hello);
    return plain && plain->size() == kKeySize && *plain == psk;
}

QByteArray ServerKeyReply(const QByteArray& psk, const QByteArray& workKey) {
    return Encrypt(psk, workKey).value_or(QByteArray());
}

std::optional<QByteArray> ClientWorkKey(const QByteArray& psk, const QByteArray& reply) {
    const auto plain = Decrypt(psk, reply);
    // The reply must decrypt to exactly one 16-byte key.
    if (!plain || plain->size() != kKeySize) return std::nullopt;
    return plain;
}

QByteArray NewWorkKey() { return QUuid::createUuid().toRfc4122(); }

}  // namespace AesChannel
