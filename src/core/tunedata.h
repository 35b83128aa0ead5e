#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

/// The tuning area of the radio's EEPROM (addresses 0..0x93) as the tool
/// holds it: a working image that the screens change live, a default image
/// that holds what the radio holds, the values derived from them at tuning
/// start, and the session flags that travel with them.
struct TuneData {
    static constexpr int kImageSize = 151;
    static constexpr int kBlockFirst = 40; // checksummed block 40..145
    static constexpr int kBlockLast = 145;
    static constexpr int kChecksumLow = 146;
    static constexpr int kChecksumHigh = 147;
    static constexpr int kSerialFirst = 2; // serial number 2..11
    static constexpr int kSerialLength = 10;
    static constexpr int kVersionByte = 0x19;
    /// Set in the version byte when the radio accepts this tuning procedure.
    static constexpr uint8_t kVersionTuningBit = 0x40;
    static constexpr int kFreqFirst = 0x5A; // four test frequencies, 3 bytes each
    /// TX power limit points at the first and the fourth test frequency: the
    /// upper limit (high-power maximum) and the lower one (high-power minimum,
    /// which is also the low-power maximum).
    static constexpr int kTxUpperAtFirst = 141;
    static constexpr int kTxLowerAtFirst = 142;
    static constexpr int kTxUpperAtFourth = 143;
    static constexpr int kTxLowerAtFourth = 144;

    using Image = std::array<uint8_t, kImageSize>;

    Image bytTuneWork{};
    Image bytTuneDef{};

    /// Test frequencies in Hz, their captions ("400.0000MHz") and the TX
    /// power limits per test frequency (entries 0..7 used).
    std::array<qint64, 4> curTestFreq{};
    std::array<QString, 4> strTestFreq{};
    std::array<uint8_t, 9> bytTXLimit{};

    bool blnEepromSmall = false;
    bool blnSerialBlank = false;

    /// Tuning checksum of the default image's block, stored at 146..147 of both images.
    void subTuneSumSet();
    /// Frequency in Hz of the three bytes of the working image at `index` (50 Hz units).
    qint64 funcFreqRead(int index) const;
    /// Fills curTestFreq and strTestFreq from the working image.
    void computeTestFrequencies();
    /// Fills bytTXLimit from the working image and the test frequencies.
    void computeTxLimits();

    static QString frequencyCaption(qint64 hz);
    /// The tuning start accepts a radio whose version byte has the tuning bit set.
    static bool versionAccepted(uint8_t versionByte) {
        return (versionByte & kVersionTuningBit) != 0;
    }
    /// Why the tuning start would refuse a radio whose EEPROM is `eeprom`,
    /// judged on the data alone; empty when the start takes it. Only the
    /// version byte counts: the start takes the tuning data and the identity
    /// as read, and equal first and fourth test frequencies give the TX
    /// limits without interpolation.
    static QString startRefusal(const QByteArray& eeprom);
    /// True when every byte is 0x00, 0x20 or 0xFF.
    static bool serialBlank(const uint8_t* serial, int length = kSerialLength);
    /// The 16-bit tuning checksum of block 40..145 of `image`.
    static uint16_t tuneSum(const Image& image);
};
