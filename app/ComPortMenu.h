#pragma once
// The numbers of the COM menu, from the port names of the serial port list.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// Port numbers in list order: a name shorter than 6 characters whose
// characters from the 4th on are a decimal number gives that number ("COM3"
// -> 3); so COM1..COM99 are listed and COM100 or longer is not. A name whose
// tail is not a number (or is empty) is skipped, as is the number 0.
std::vector<uint8_t> ComPortNumbers(const QStringList &portNames);

// The menu order: for n = 1..255, every listed n in list order. A number
// listed twice gives two entries.
std::vector<uint8_t> ComMenuOrder(const std::vector<uint8_t> &numbers);

// Caption of the entry of port n: "COM" + n.
QString ComCaption(int n);

// The port names of this machine's serial port list.
QStringList MachinePortNames();
