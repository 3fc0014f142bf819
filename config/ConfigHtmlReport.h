#pragma once
// The configuration report: one self-contained HTML page (no external files,
// no scripts, no web fonts) that prints on A4. Texts come from the working
// tables, so the page is in the language of the run. Used by n4100ctl report
// and the window's "Save report…".

#include "config/ConfigImage.h"

#include <QDateTime>
#include <QString>
#include <vector>

struct THtmlReportOptions {
    bool HideCodes = false; // credential codes and the PIN shown as ••••••••
};

// The page for one configuration: fileName and date go into its header.
QString ConfigHtmlReport(const TConfigImage &image, const QString &fileName, const QDateTime &date,
                         const THtmlReportOptions &options);

// One device of a backed-up site, as its manifest lists it.
struct TSiteReportDevice {
    QString Line;
    int Address = 0;
    QString Model;
    QString Firmware;
    QString ConfigVersion; // empty when the device did not tell it
    QString File;          // relative to the folder; empty when none
    QString Result;
    QDateTime Date;                      // when the file was written
    const TConfigImage *Image = nullptr; // the loaded file; none: no section
};

struct TSiteReportHeader {
    QString Folder;
    QString Program;
    QString Started;
};

// The page for a site: the summary table, then one section per device that
// has a configuration, in the given order.
QString SiteHtmlReport(const TSiteReportHeader &header, const std::vector<TSiteReportDevice> &devices,
                       const THtmlReportOptions &options);

// The text that replaces a hidden code or PIN.
inline const QString HiddenCodeText = QStringLiteral("••••••••");
