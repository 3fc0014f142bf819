/*
 * Runs the start-up steps in order: the log write switch, the system paths and the log folder. It
 * creates that folder owner-only when missing and returns it.
 */
#include "ports/SystemStartup.h"

#include "ports/LogFiles.h"
#include "ports/SystemPaths.h"

#include <QDir>
#include <QFile>

QString StartSystemServices()
{
    TLogFile::LoadWriteSwitch();
    SystemPaths();
    const QString folder = TLogFile::LogFolder();
    // Permissions are set only on a folder created here; an existing folder keeps its mode.
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}
