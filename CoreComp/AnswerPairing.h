#pragma once
// Which answer codes may answer which request command.
//
// AnswerPairs holds the 72 rows (request command, accepted answer code or AnyAnswer).
// AnswerMatchesCommand accepts answer code 10 after every command; otherwise it scans the
// rows: the first row for the command whose answer is the code or AnyAnswer accepts; a
// command that has rows but none matching rejects; a command without rows accepts.

#include <cstdint>
#include <span>

struct TAnswerPair {
    uint8_t Command;
    int16_t Answer; // an answer code 0..255, or AnyAnswer
};

constexpr int16_t AnyAnswer = -1;

// The answer code every command accepts.
constexpr uint8_t UniversalAnswerCode = 10;

std::span<const TAnswerPair> AnswerPairs();

bool AnswerMatchesCommand(uint8_t command, uint8_t answerCode);
