// The indication and sound settings pages before they exist: both pages stay
// empty. Replaced by the pages' own definition of CreateIndicationPages.

#include "editors/IndicationPages.h"

namespace {

class TEmptyIndicationPages final : public TIndicationPages {
public:
    void ApplyLanguage() override {}
    void ImageLoaded() override {}
};

} // namespace

std::unique_ptr<TIndicationPages> CreateIndicationPages(const TIndicationPagesContext &)
{
    return std::make_unique<TEmptyIndicationPages>();
}
