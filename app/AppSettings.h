#pragma once
// The settings file Settings.ini: window position, language and COM port.
//
//   [Settings]  FormLeft=100  FormTop=100  Com=1
//   [Language]  Language=Rus      ("Rus" selects Russian, any other text English)
//
// It is read once when the main window is created and written once when it
// closes. It lives beside the program file when the program runs from its own
// folder (a build tree, a copied folder); an installed program (in a system
// program folder such as /usr/bin, or in the folder it was built to be
// installed in) never writes there, not even as root: its settings go to the
// user's configuration folder, ~/.config/n4100cfg/Settings.ini, with the same
// content. So does a program whose folder cannot be written.

#include <QString>

struct TAppSettings {
    int FormLeft = 100;
    int FormTop = 100;
    int Com = 1;
    QString Language = QStringLiteral("Rus");
};

// True when dir is a program folder of the system: /usr/bin, /usr/sbin,
// /usr/games, the same under /usr/local, /bin, /sbin (compared after resolving
// symbolic links, so /bin on a merged-/usr system counts), or installBinDir
// when given (the folder the build installs the programs to).
bool IsInstalledProgramFolder(const QString &dir, const QString &installBinDir = QString());

// Where the settings file is kept: programDir/Settings.ini when programDir is
// not an installed program folder and can be written (and the file there, if
// present, too), else userConfigDir/Settings.ini.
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
