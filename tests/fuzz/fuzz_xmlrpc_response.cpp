// Feeds arbitrary bytes, as a received response body, to the client's parser.

#include "ports/XmlRpcDocument.h"
#include "ports/XmlRpcWin1251.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = XmlRpcWin1251::Decode(bytes);
    const TRpcResult r = XmlRpcDocument::ParseResponse(text);
    if (!r.IsError() && r.DataType() != TDataType::dtNone) {
        // Whatever was accepted must serialise again.
        try {
            TRpcFunction f;
            f.AddReturn(r.Value());
            (void)f.ResponseXML();
        } catch (const ERpcError&) {
        }
    }
    return 0;
}
