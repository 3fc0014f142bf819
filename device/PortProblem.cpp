/*
 * Turns an errno value into a problem kind, a reason in the working language and a user message
 * naming the port. It also reads a session port's last error and peer to decide whether the port
 * was lost.
 */
#include "device/PortProblem.h"

#include "CoreComp/rssess.h"
#include "ports/CommMeridanAbstract.h"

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
    // EIO counts as Missing here and also as a loss in IsPortLoss.
    case EIO:
    case ENOTDIR:
        return TPortError::Missing;
    default:
        return TPortError::Other;
    }
}

bool IsPortLoss(int osError)
{
    return osError == EIO || osError == ENXIO || osError == ENODEV;
}

QString PortReason(int osError)
{
    if (osError == 0)
        return QString();
    const QString own = PortReasonText(WorkingLanguage(), osError);
    // The program's own text takes precedence; the C library's text for the errno is used only
    // when the table has none.
    return own.isEmpty() ? QString::fromLocal8Bit(std::strerror(osError)) : own;
}

QString PortName(int comPort, const QString &peer)
{
    // A COM number of zero or below yields the peer alone, which may be empty.
    if (comPort <= 0)
        return peer;
    QString name = QStringLiteral("COM") + QString::number(comPort);
    if (!peer.isEmpty())
        name += QStringLiteral(" — ") + peer;
    return name;
}

QString PortProblemText(int comPort, const QString &peer, int osError)
{
    const QString port = PortName(comPort, peer);
    QString text = PortErrorMessage(PortErrorKindOf(osError)).arg(port);
    // There is no reason line for errno 0, as when the session has no port object.
    if (osError != 0)
        text += QStringLiteral("\n\n") + port + QStringLiteral(": ") + PortReason(osError);
    return text;
}

QString SessionPortProblem(const TRSSession &session, int comPort, const QString &fallbackPeer)
{
    const TCommMeridanAbstract *port = session.CommMeridan();
    const int error = port ? port->LastError() : 0;
    QString peer = port ? QString::fromStdString(port->PeerDescription()) : QString();
    if (peer.isEmpty())
        peer = fallbackPeer;
    return PortProblemText(comPort, peer, error);
}

bool SessionPortLost(const TRSSession &session)
{
    TCommMeridanAbstract *port = session.CommMeridan();
    if (!port || DaemonPresent())
        return false;
    // An open port whose last error is ENXIO counts as lost. One whose last error is EBUSY does
    // not, unless its handle is invalid.
    return port->IsInvalidHandleValue() || IsPortLoss(port->LastError());
}
