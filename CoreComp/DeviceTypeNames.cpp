#include "CoreComp/DeviceTypeNames.h"

#include <iterator>

namespace {

struct TDeviceTypeName {
    int Code;
    const char *Name;  // UTF-8
};

// Code 10 is the LED indication block and 28 its first variant; the other codes
// are devices of the same bus that this program does not configure, named
// neutrally by their code.
constexpr TDeviceTypeName RSDeviceTypeNames[] = {
    {0, "Прибор типа 0"},
    {1, "Прибор типа 1"},
    {2, "Прибор типа 2"},
    {3, "Прибор типа 3"},
    {4, "Прибор типа 4"},
    {5, "Прибор типа 5"},
    {6, "Прибор типа 6"},
    {7, "Прибор типа 7"},
    {8, "Прибор типа 8"},
    {9, "Прибор типа 9"},
    {10, "N4100-VD"},
    {11, "Прибор типа 11"},
    {12, "Прибор типа 12"},
    {13, "Прибор типа 13"},
    {14, "Прибор типа 14"},
    {15, "Прибор типа 15"},
    {16, "Прибор типа 16"},
    {19, "Прибор типа 19"},
    {20, "Прибор типа 20"},
    {22, "Прибор типа 22"},
    {24, "Прибор типа 24"},
    {25, "Прибор типа 25"},
    {26, "Прибор типа 26"},
    {28, "N4100-VD исп. 01"},
    {29, "Прибор типа 29"},
    {30, "Прибор типа 30"},
    {31, "Прибор типа 31"},
    {33, "Прибор типа 33"},
    {34, "Прибор типа 34"},
};

const TDeviceTypeName *Find(int TypeCode) {
    for (const auto &entry : RSDeviceTypeNames)
        if (entry.Code == TypeCode)
            return &entry;
    return nullptr;
}

}  // namespace

bool RSDeviceTypeKnown(int TypeCode) { return Find(TypeCode) != nullptr; }

QString RSDeviceTypeName(int TypeCode) {
    if (const TDeviceTypeName *entry = Find(TypeCode))
        return QString::fromUtf8(entry->Name);
    return QString::fromUtf8("Неизвестный тип (%1)").arg(TypeCode);
}
