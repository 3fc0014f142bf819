/*
 * Turns an errno value from opening a serial port into one of four problem kinds, then builds the
 * user message for that kind, naming the port as COM n with its device path when known.
 */
#include "app/PortProblem.h"

#include <cerrno>
#include <cstring>

TPortError PortErrorKindOf(int osError)
{
    switch (osError) {
    case EACCES:
    case EPERM:
    case EROFS:
        return TPortError::NoPermission;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
        return TPortError::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOTDIR:
        return TPortError::Missing;
    default:
        return TPortError::Other;
    }
}

QString PortProblemText(int comPort, const QString &devicePath, int osError)
{
    // Port 3 with a path gives "COM3 (path)" and with an empty path just "COM3"; this text fills
    // the first placeholder of the kind's message.
    QString port = QStringLiteral("COM") + QString::number(comPort);
    if (!devicePath.isEmpty())
        port += QStringLiteral(" (") + devicePath + QLatin1Char(')');
    QString text = PortErrorMessage(PortErrorKindOf(osError)).arg(port);
    // Error 0 maps to Other and adds no reason line.
    if (osError != 0)
        text += QStringLiteral("\n\n") + QString::fromLocal8Bit(std::strerror(osError));
    return text;
}
