#pragma once
// Every field of a configuration by name: one table that `show` prints, that
// `diff` pairs, that `apply` fills from a table of per-device values and that
// the HTML report reads.
//
// Each field has a stable key (ASCII, the same in both languages, used by
// --json, to pair fields in a diff and as a column name of a values table), a
// label in the working language, its value as text in the working language
// and, for the fields that can be given per device, a setter that takes a
// value in that same form.

#include "config/ConfigImage.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Puts a value given as text into an image; false (image untouched) when the
// text is not one of the field's values.
using TFieldSetter = std::function<bool(TConfigImage &image, const QString &value)>;

struct TFieldLine {
    QString Key;
    QString Label;
    QString Value;
    TFieldSetter Set; // empty: the field cannot be given per device (model, states)
};

// The fields of an image in their fixed order. Indication rows that are empty
// have no fields.
std::vector<TFieldLine> DescribeConfiguration(const TConfigImage &image);

// The fields that differ from one image to another, one line each as
// "label: old -> new", in the field order; a field present on one side only
// (an indication row that is empty on the other) shows "-" for the other side.
QStringList FieldDifferences(const TConfigImage &from, const TConfigImage &to);

// The fields a write would change: from what the attached device holds
// (DeviceImage, DeviceCodes) to the image, as FieldDifferences prints them.
QStringList DeviceDifferences(const TConfigImage &image);
