// The indication and sound settings pages as the main window sees them: the
// preview window and the add-state dialog are created in the program's window
// order, and the two pages with their rows right after them, still while the
// main window is being created.

#include "editors/IndicationPages.h"

#include "config/TextTables.h"
#include "editors/AddStateDialog.h"
#include "editors/IndicationPage.h"
#include "editors/PreviewWindow.h"

#include <QVBoxLayout>

namespace {

class TIndicationSettingsPages final : public TIndicationPages {
public:
    explicit TIndicationSettingsPages(const TIndicationPagesContext &context) : FContext(context) {}

    void CreatePreviewWindow() override
    {
        if (!FPreview)
            FPreview = new TFormSeeInd(*FContext.Image, FContext.MainWindow, FContext.Tones);
    }

    void CreateAddStateDialog() override
    {
        if (!FAddState)
            FAddState = new TfAddState(FContext.MainWindow);
        CreatePages();
    }

    void ApplyLanguage() override
    {
        CreatePages();
        const TTextTables &tables = WorkingTables();
        FPreview->ApplyLanguage(tables);
        FAddState->ApplyLanguage(tables);
        FInd->ApplyLanguage(tables);
        FSound->ApplyLanguage(tables);
    }

    void ImageLoaded() override
    {
        CreatePages();
        FInd->SelectIndicationType(0);
        FSound->SelectSound(0);
    }

private:
    // The pages need both windows; whatever was not created in order yet is
    // created here.
    void CreatePages()
    {
        if (FInd)
            return;
        CreatePreviewWindow();
        if (!FAddState)
            FAddState = new TfAddState(FContext.MainWindow);
        FInd = new TParamIndPage(*FContext.Image, *FAddState, *FPreview, FContext.PageSettings);
        FSound = new TParamSoundPage(*FContext.Image, *FPreview, FContext.PageSound);
        FInd->Notice = FContext.Notice;
        FSound->Notice = FContext.Notice;
        Fill(FContext.PageSettings, FInd);
        Fill(FContext.PageSound, FSound);
    }

    static void Fill(QWidget *page, QWidget *content)
    {
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

    TIndicationPagesContext FContext;
    // Owned by the main window (their Qt parent).
    TFormSeeInd *FPreview = nullptr;
    TfAddState *FAddState = nullptr;
    TParamIndPage *FInd = nullptr;
    TParamSoundPage *FSound = nullptr;
};

} // namespace

std::unique_ptr<TIndicationPages> CreateIndicationPages(const TIndicationPagesContext &context)
{
    return std::make_unique<TIndicationSettingsPages>(context);
}
