// Feeds arbitrary bytes to answer acceptance as if a port delivered them.
//
// Input layout: [request address][request command][mask][chunking][answer bytes...].
// The chunking byte limits how many bytes one read call hands out (0 = no limit), so the
// fuzzer also tries time-outs in the middle of a frame. Every invariant breach aborts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "CoreComp/AnswerPairing.h"
#include "CoreComp/FrameChecksum.h"
#include "CoreComp/Frames.h"

#define check(ok)                                                                        \
    do {                                                                                 \
        if (!(ok)) {                                                                     \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #ok);    \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t address = data[0];
    const uint8_t command = data[1];
    const uint8_t mask = data[2];
    const size_t chunk = data[3] == 0 ? SIZE_MAX : data[3];
    const uint8_t* answer = data + 4;
    const size_t available = size - 4;

    size_t taken = 0;
    int calls = 0;
    const ReadFn read = [&](uint8_t* buf, uint32_t want) -> uint32_t {
        ++calls;
        check(want > 0 && want <= MaxAnswerFrame);
        const size_t n = std::min({size_t(want), chunk, available - taken});
        std::copy_n(answer + taken, n, buf);
        taken += n;
        // Every other full read claims more than was asked for, like a careless port.
        return (calls % 2 == 0 && n == want) ? want + 7 : uint32_t(n);
    };
    const TAcceptResult r = AcceptAnswer(read, address, command, mask);

    check(calls == 1 || calls == 2);
    check(r.Count <= MaxAnswerFrame && r.Count <= available);
    check(r.Answer.IsInitialize);
    check(r.Accepted == (r.Reason == TAnswerReject::None));
    if (!r.Accepted) {
        check(r.Answer.Size() == 0);
        return 0;
    }
    const uint8_t n = r.Answer.Size();
    check(n > 5 && n == std::min<uint32_t>(r.Count, TStringBytes::MaxSize));
    check(r.Count >= MinAnswerFrame && r.Answer.getByte(2) + 1u == r.Count);
    check((r.Answer.getByte(1) & CodedFlag) == 0);
    check(r.Answer.getByte(1) == (answer[0] & ~CodedFlag));
    check(FrameChecksum(answer, r.Count - 1) == answer[r.Count - 1]);
    if (command != AnyAddressCommand)
        check(r.Answer.getByte(1) == (address & ~CodedFlag));
    check(AnswerMatchesCommand(command, r.Answer.getByte(3)));
    for (int i = 3; i <= n; ++i)
        check(r.Answer.getByte(i) == (answer[i - 1] ^ mask));

    // Taken in one piece, the same bytes give the same answer.
    const TAcceptResult whole = AcceptAnswerBytes({answer, r.Count}, address, command, mask);
    check(whole.Accepted && whole.Answer == r.Answer);

    // The device-side parser never trips over the same bytes.
    (void)ParseRequest({answer, available}, TKeyTable{});
    return 0;
}
