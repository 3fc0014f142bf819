/*
 * Turns serial port names into COM menu numbers and sorts them. ComPortNumbers keeps names of four
 * or five characters whose part after the first three is all digits and whose value lies in
 * 1..255. ComMenuOrder sorts by value by scanning 1..255 and keeps duplicates.
 */
#include "app/ComPortMenu.h"

#include "platform/SerialPortList.h"

std::vector<uint8_t> ComPortNumbers(const QStringList &portNames)
{
    std::vector<uint8_t> numbers;
    for (const QString &name : portNames) {
        if (name.size() >= 6 || name.size() < 4)
            continue;
        const QString tail = name.mid(3);
        bool digits = true;
        for (QChar c : tail)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            continue;
        const int n = tail.toInt();
        if (n >= 1 && n <= 255)
            numbers.push_back(static_cast<uint8_t>(n));
    }
    return numbers;
}

std::vector<uint8_t> ComMenuOrder(const std::vector<uint8_t> &numbers)
{
    std::vector<uint8_t> order;
    // Example: {5, 2, 5} gives {2, 5, 5}; an empty list gives an empty order.
    for (int n = 1; n <= 255; ++n)
        for (uint8_t number : numbers)
            if (number == n)
                order.push_back(number);
    return order;
}

QString ComCaption(int n)
{
    return QStringLiteral("COM") + QString::number(n);
}

QStringList MachinePortNames()
{
    QStringList names;
    for (const auto &entry : SerialCommEntries())
        names.append(entry.second);
    return names;
}
