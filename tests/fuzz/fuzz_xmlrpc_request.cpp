// Feeds arbitrary bytes, as one raw HTTP request, to the server's request handling
// (head, digest, body decoding, parsing, dispatch and reply) without sockets.
// The first input byte chooses the plain or the encrypted channel.

#include "ports/AesChannel.h"
#include "ports/XmlRpcServer.h"

#include <cstddef>
#include <cstdint>

namespace {

const TRpcServerCore& Core() {
    static TRpcServerCore* core = [] {
        auto* c = new TRpcServerCore;
        c->RegisterMethod("OnData", [](const QString&, const QList<TRpcCustomItem>& params, TRpcFunction& ret,
                                       const TRpcStruct&) {
            if (params.size() < 2) throw ERpcError("two strings expected");
            ret.AddReturn(TRpcCustomItem::FromString(params.at(0).AsString() + params.at(1).AsString()));
        });
        c->RegisterMethod("OnState", [](const QString&, const QList<TRpcCustomItem>& params, TRpcFunction& ret,
                                        const TRpcStruct&) {
            for (const auto& p : params) ret.AddReturn(p);
        });
        c->SetIntrospection(true);
        return c;
    }();
    return *core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const QByteArray workKey("0123456789abcdef");
    const bool crypt = data[0] & 1;
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    (void)Core().HandleRequestBytes(raw, TRpcPeer{"127.0.0.1", 1}, crypt ? &workKey : nullptr);
    return 0;
}
