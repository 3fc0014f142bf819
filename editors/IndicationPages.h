#pragma once
// The indication settings page (PageSettings) and the sound settings page
// (PageSound), with the windows that belong to them (the preview window and
// the add-state dialog), as the main window sees them.
//
// The main window creates both pages empty inside its page control and hands
// them over through CreateIndicationPages() while it is being created (after
// the partition page's cells, before any dialog). CreateIndicationPages is
// defined in IndicationPages.cpp.

#include <functional>
#include <memory>

class QString;
class TTonePlayer;
class QWidget;
class TConfigImage;

struct TIndicationPagesContext {
    QWidget *MainWindow = nullptr;   // parent and centring reference of dialogs
    QWidget *PageSettings = nullptr; // empty page: the indication settings go here
    QWidget *PageSound = nullptr;    // empty page: the sound settings go here
    TConfigImage *Image = nullptr;   // the one configuration image of the run
    // Where the pages say what happened when an action changed nothing.
    std::function<void(const QString &)> Notice;
    // The preview's tones; null = the machine's speaker.
    TTonePlayer *Tones = nullptr;
};

class TIndicationPages {
public:
    virtual ~TIndicationPages() = default;

    // The windows of the pages, called in the program's window order: the
    // preview window right after the search dialog, the add-state dialog
    // right after the credential code dialog.
    virtual void CreatePreviewWindow() {}
    virtual void CreateAddStateDialog() {}

    // The language routine's part for these pages (the working tables are
    // filled by then): captions, hints and every list, with the first sound
    // and the first preview duration selected.
    virtual void ApplyLanguage() = 0;

    // After each successful read, new configuration and file load, once the
    // other editors have been filled: select indication type 0 and run its
    // change handler, select the first sound (sound type 1) and run its
    // change handler.
    virtual void ImageLoaded() = 0;
};

std::unique_ptr<TIndicationPages> CreateIndicationPages(const TIndicationPagesContext &context);
