#pragma once
// The session's names for the device type codes that devices report in their
// answer to the type/version request.

#include <QString>

// True when the session's table has a name for this type code.
bool RSDeviceTypeKnown(int TypeCode);

// The name of a device type code; "Неизвестный тип (%d)" for codes without one.
QString RSDeviceTypeName(int TypeCode);
