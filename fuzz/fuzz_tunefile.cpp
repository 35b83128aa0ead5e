// The tuning file loader: any file is either refused with the image
// untouched, or taken, and then saving gives back what was taken.
#include "fuzzsupport.h"
#include "core/tunefile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Reader in(data, size);
    // The first byte says whether the radio's model matches the file's, so
    // that both the refusal and the taking are reached.
    const bool sameModel = in.byte() & 1;
    const QByteArray file = in.rest();

    TuneData::Image work{};
    for (int i = 0; i < TuneData::kImageSize; ++i)
        work[i] = uint8_t(i * 7 + 3);
    if (sameModel && file.size() >= tunefile::kSize)
        for (int i = 12; i <= 23; ++i)
            work[i] = uint8_t(~uint8_t(file[i]));
    const TuneData::Image before = work;

    const tunefile::Load result = tunefile::load(file, work);
    if (result != tunefile::Load::Loaded) {
        if (work != before)
            std::abort();
        return 0;
    }
    if (file.size() < tunefile::kSize)
        std::abort();
    // What was taken (serial number, tuning block) saves back as it stood in
    // the file; the rest of the image is the radio's own.
    const QByteArray saved = tunefile::encode(work);
    if (saved.size() != tunefile::kSize)
        std::abort();
    for (int i = 2; i <= 23; ++i)
        if (saved[i] != file[i])
            std::abort();
    if (saved.mid(35) != file.mid(35, tunefile::kSize - 35))
        std::abort();
    for (int i = 0; i < TuneData::kImageSize; ++i) {
        const bool taken = (i >= 2 && i <= 11) || (i >= 40 && i <= 147);
        if (!taken && work[i] != before[i])
            std::abort();
    }
    return 0;
}
