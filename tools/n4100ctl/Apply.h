#pragma once
// `apply`: one template written to many devices of a line, each with its own
// values from a table, and the parts of it that `write` shares (--verify,
// --dry-run).

#include "device/DeviceVerify.h"
#include "tools/n4100ctl/CtlOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// "1-12,15,20-22": addresses 1..127, ascending, each once. Nothing on a
// malformed list, an address outside 1..127 or a range that runs backwards.
std::optional<std::vector<uint8_t>> ParseAddressList(const QString &text);

// Rows of a comma-separated table: cells may be quoted ("a,b", "say ""hi"""),
// a quoted cell may hold line breaks; CRLF and LF both end a row; a UTF-8
// byte order mark is skipped; blank lines are dropped. Nothing (and why in
// error) on a quote left open.
std::optional<std::vector<QStringList>> ParseCsv(const QByteArray &bytes, QString &error);

// The text of a failed read-back ("verify failed at byte N", ...).
QString VerifyFailureText(const TVerifyResult &result);

// Runs `apply`; args[0] is the command. Returns the exit status.
int RunApply(const QStringList &args, const TCtlOptions &opts);
