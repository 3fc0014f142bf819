#pragma once
// Named mutexes shared by the processes of one user ("RIDAD",
// "MutexMERIDAN485", "MERIDAN_RS485_MUTEX", "MERIDAN").
//
// As on Windows, a named object exists while at least one
// process holds it open, and disappears when the last holder closes it or
// ends (a crash included). Nobody waits on these objects here: they only tell
// other programs that this one is running, so there is no ownership.
//
// Each name is a lock file "<name>.mutex" in the folder $XDG_RUNTIME_DIR/n4100cfg
// (or /tmp/n4100cfg-<uid> when XDG_RUNTIME_DIR is unset; that folder must be
// ours and not a link). A holder keeps a shared flock on the file; the object
// exists when an exclusive flock cannot be taken. A second file
// "<name>.guard" serialises create, open and the existence test, so that of
// two processes creating the same name at once exactly one is told it created
// it. Characters '/' and '\' in a name become '_'. The files are opened
// close-on-exec; a child made by fork() without exec shares its parent's holds.

#include <QString>

class TNamedMutex {
public:
    TNamedMutex() = default;
    ~TNamedMutex();
    TNamedMutex(TNamedMutex &&other) noexcept;
    TNamedMutex &operator=(TNamedMutex &&other) noexcept;
    TNamedMutex(const TNamedMutex &) = delete;
    TNamedMutex &operator=(const TNamedMutex &) = delete;

    // Creates the object, or opens it when it already exists (AlreadyExisted()
    // tells which). An empty name or a folder problem gives an invalid object.
    static TNamedMutex Create(const QString &name);
    // Opens the object only when it exists; otherwise an invalid object.
    static TNamedMutex Open(const QString &name);
    // True while some process (this one included) holds the object open.
    static bool Exists(const QString &name);

    // Folder that holds the lock files.
    static QString Folder();

    bool IsValid() const { return fFd >= 0; }
    bool AlreadyExisted() const { return fAlreadyExisted; }
    const QString &Name() const { return fName; }
    // Releases the hold; the object disappears when no other holder remains.
    void Close();

private:
    static TNamedMutex Acquire(const QString &name, bool create);

    int fFd = -1;
    bool fAlreadyExisted = false;
    QString fName;
};
