#include "core/tunefile.h"

namespace tunefile {

namespace {
// Image ranges in file order: [first, last] inclusive.
struct Range {
    int first;
    int last;
};
constexpr Range kRanges[] = {{0, 32}, {38, 39}, {40, 147}};
constexpr int kModelFirst = 12;
constexpr int kModelLast = 23;
} // namespace

QByteArray encode(const TuneData::Image& work) {
    QByteArray out;
    out.reserve(kSize);
    for (const Range& r : kRanges)
        for (int i = r.first; i <= r.last; ++i)
            out.append(char(~work[i]));
    return out;
}

Load load(const QByteArray& file, TuneData::Image& work) {
    if (file.size() < kSize)
        return Load::TooShort;
    TuneData::Image read{};
    int offset = 0;
    for (const Range& r : kRanges)
        for (int i = r.first; i <= r.last; ++i)
            read[i] = uint8_t(~uint8_t(file[offset++]));
    for (int i = kModelFirst; i <= kModelLast; ++i)
        if (read[i] != work[i])
            return Load::ModelMismatch;
    // Only the serial number and the tuning block are taken; the rest of the
    // file's head describes the radio, which the model check has matched.
    for (int i = TuneData::kSerialFirst; i < TuneData::kSerialFirst + TuneData::kSerialLength; ++i)
        work[i] = read[i];
    for (int i = TuneData::kBlockFirst; i <= TuneData::kChecksumHigh; ++i)
        work[i] = read[i];
    return Load::Loaded;
}

} // namespace tunefile
