#include "CoreComp/AnswerPairing.h"

#include <iterator>

namespace {

constexpr int16_t ANY = AnyAnswer;

// In command order. Command 64 has no row, so it accepts any answer code, as do 69..255.
// Command 17 has two rows: 18, then any.
constexpr TAnswerPair AnswerPairTable[] = {
    {0, ANY},
    {1, 2}, {1, 4}, {1, 12}, {1, 14},
    {2, ANY}, {3, ANY}, {4, 3}, {5, 6}, {6, ANY}, {7, 8}, {8, ANY}, {9, 6},
    {10, ANY}, {11, 8}, {12, 3}, {13, 0}, {14, 3}, {15, 16}, {16, ANY},
    {17, 18}, {17, ANY},
    {18, ANY},
    // odd commands 19..53 expect command + 1; even commands 20..54 accept any code
    {19, 20}, {20, ANY}, {21, 22}, {22, ANY}, {23, 24}, {24, ANY}, {25, 26}, {26, ANY},
    {27, 28}, {28, ANY}, {29, 30}, {30, ANY}, {31, 32}, {32, ANY}, {33, 34}, {34, ANY},
    {35, 36}, {36, ANY}, {37, 38}, {38, ANY}, {39, 40}, {40, ANY}, {41, 42}, {42, ANY},
    {43, 44}, {44, ANY}, {45, 46}, {46, ANY}, {47, 48}, {48, ANY}, {49, 50}, {50, ANY},
    {51, 52}, {52, ANY}, {53, 54}, {54, ANY},
    {55, 54},  // 54, not 56
    {56, ANY}, {57, 58}, {58, ANY}, {59, ANY}, {60, ANY}, {61, 62}, {62, ANY},
    {63, 62},  // 62, not 64
    {65, 66}, {66, ANY}, {67, 68}, {68, ANY},
};

static_assert(std::size(AnswerPairTable) == 72, "the answer-pairing table has 72 rows");

} // namespace

std::span<const TAnswerPair> AnswerPairs()
{
    return AnswerPairTable;
}

bool AnswerMatchesCommand(uint8_t command, uint8_t answerCode)
{
    if (answerCode == UniversalAnswerCode)
        return true;
    bool known = false;
    for (const TAnswerPair& row : AnswerPairTable) {
        if (row.Command != command)
            continue;
        known = true;
        if (row.Answer == AnyAnswer || row.Answer == answerCode)
            return true;
    }
    return !known;
}
