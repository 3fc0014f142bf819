#pragma once
// The settings file Settings.ini: window position, language and COM port.
//
//   [Settings]  FormLeft=100  FormTop=100  Com=1
//   [Language]  Language=Rus      ("Rus" selects Russian, any other text English)
//
// It is read once when the main window is created and written once when it
// closes. It lives beside the program file; when that folder cannot be written
// (an installed program in /usr/bin), in the user's configuration folder
// instead, with the same content.

#include <QString>

struct TAppSettings {
    int FormLeft = 100;
    int FormTop = 100;
    int Com = 1;
    QString Language = QStringLiteral("Rus");
};

// Where the settings file is kept: programDir/Settings.ini when programDir can
// be written (and the file there, if present, too), else
// userConfigDir/Settings.ini.
QString SettingsFilePath(const QString &programDir, const QString &userConfigDir);
// The same for this program: its own folder, else the standard application
// configuration folder.
QString SettingsFilePath();

// Reads the keys; a missing file or key gives the default. Reading does not
// create the file.
TAppSettings ReadSettingsFile(const QString &path);
// Writes the four keys (creating the folder and the file when needed).
// False when the file could not be written.
bool WriteSettingsFile(const QString &path, const TAppSettings &settings);
