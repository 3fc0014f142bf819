#pragma once
// Every field of a configuration by name, for `show` and `diff`.
//
// Each field has a stable key (ASCII, the same in both languages, used by
// --json and to pair fields in a diff), a label in the working language and
// its value as text in the working language.

#include "config/ConfigImage.h"

#include <QString>
#include <vector>

struct TFieldLine {
    QString Key;
    QString Label;
    QString Value;
};

std::vector<TFieldLine> DescribeConfiguration(const TConfigImage &image);
