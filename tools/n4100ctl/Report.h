#pragma once
// `report INPUT -o FILE.html [--hide-codes]`: the HTML report of a .vconf
// file or of a backup folder (its site.json and the files it lists).

#include <QString>
#include <QStringList>

bool IsReportCommand(const QString &command);

// Runs `report`; args[0] is the command. Returns the exit status.
int RunReport(const QStringList &args);

// Usage lines of `report` (English).
QString ReportUsage();
