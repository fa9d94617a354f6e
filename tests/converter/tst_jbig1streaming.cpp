// SPDX-License-Identifier: AGPL-3.0-or-later
// The JBIG1 decoder hands out rows while the rest is still to decode: it finds every stripe of
// the file first, then decodes stripe after stripe through all layers and planes, whatever
// order the file keeps them in, and hands out the final layer's rows of each. Pages large
// enough to have many stripes, in every stripe order, with layers and planes, read in bands
// that end anywhere in a stripe, must come out exact.
#include "converter/jbig_reader/decoder.h"
#include "converter/limits.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"

#include <QtTest>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Bitmap)

namespace {

// Every row of the one page, in bands of `band` rows: grey, 0 black.
Bitmap ReadInBands(const Bytes& data, std::uint32_t band, QString& error) {
    try {
        auto decoder = JbigReader::Open(data, {}, ConverterLimits::DefaultLimits());
        OstrevinePageInfo info{};
        if (!decoder->nextPage(info)) {
            error = "no page";
            return {};
        }
        Bitmap page(info.width, info.height);
        for (std::uint32_t row = 0; row < info.height; row += band) {
            decoder->readRows(page.pixels.data() + std::size_t{row} * info.width, info.width,
                              std::min(band, info.height - row));
        }
        return page;
    } catch (const JbigReader::DecodeError& failure) {
        error = QString::fromStdString(failure.what());
        return {};
    }
}

// What the decoder gives for grey values of `bits` bits: scaled to 0..255 with rounding.
Bitmap Scaled(const Bitmap& values, int bits) {
    Bitmap out = values;
    const unsigned max = (1u << bits) - 1;
    for (std::uint8_t& v : out.pixels) {
        v = static_cast<std::uint8_t>((v * 255u + max / 2) / max);
    }
    return out;
}

}  // namespace

class tst_Jbig1Streaming : public QObject {
    Q_OBJECT
private slots:
    void rowsComeOutExact_data();
    void rowsComeOutExact();
    void truncatedDataFailsWhenItsRowsAreAskedFor();
};

void tst_Jbig1Streaming::rowsComeOutExact_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bitmap>("expected");
    const Bitmap text = TextLikePage(1531, 1187, 120);
    const Bitmap grey = GreyPattern(611, 403, 4, 121);
    auto bilevel = [&](int layers, int order, unsigned long stripeLines) {
        Jbig1Settings settings;
        settings.layers = layers;
        settings.order = order;
        settings.stripeLines = stripeLines;
        return EncodeJbig1(text, settings);
    };
    auto planes = [&](int layers, int order) {
        Jbig1Settings settings;
        settings.planes = 4;
        settings.layers = layers;
        settings.order = order;
        settings.stripeLines = 8;
        return EncodeJbig1(grey, settings);
    };
    const Bitmap textGrey = GreyOf(text);
    const Bitmap greyScaled = Scaled(grey, 4);
    // Orders: 3 ILEAVE|SMID (layer outermost, then stripe), 2 ILEAVE (layer, plane, stripe),
    // 0 none (plane, layer, stripe), 4 SEQ and 6 SEQ|ILEAVE (stripe outermost), 8 HITOLO.
    QTest::newRow("sequential, stripes of 8") << bilevel(0, 3, 8) << textGrey;
    QTest::newRow("sequential, one stripe") << bilevel(0, 3, 1187) << textGrey;
    QTest::newRow("4 layers, stripes of 2 at the lowest") << bilevel(4, 3, 2) << textGrey;
    QTest::newRow("2 layers, order ILEAVE") << bilevel(2, 2, 4) << textGrey;
    QTest::newRow("2 layers, no order bits") << bilevel(2, 0, 4) << textGrey;
    QTest::newRow("SEQ, one layer") << bilevel(0, 4, 16) << textGrey;
    // Orders that keep a stripe's lower layers after its higher ones.
    QTest::newRow("3 layers, highest first (HITOLO|ILEAVE|SMID)") << bilevel(3, 11, 4) << textGrey;
    QTest::newRow("3 layers, stripe by stripe, highest first (HITOLO|SEQ)")
        << bilevel(3, 12, 4) << textGrey;
    QTest::newRow("3 layers, stripe by stripe (SEQ|ILEAVE)") << bilevel(3, 6, 4) << textGrey;
    QTest::newRow("4 planes, 1 layer, ILEAVE|SMID") << planes(1, 3) << greyScaled;
    QTest::newRow("4 planes, 2 layers, ILEAVE") << planes(2, 2) << greyScaled;
    QTest::newRow("4 planes, plane after plane") << planes(1, 0) << greyScaled;
    QTest::newRow("fax stream, height given by NEWLEN")
        << EncodeJbig85(text, 0x28, 64, 0xffffffffUL, text.height) << textGrey;
}

void tst_Jbig1Streaming::rowsComeOutExact() {
    QFETCH(Bytes, data);
    QFETCH(Bitmap, expected);
    QVERIFY2(data.size() > 4096, "too small to be fed in several pieces");
    for (const std::uint32_t band : {1u, 7u, 64u}) {
        QString error;
        const Bitmap page = ReadInBands(data, band, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(page == expected, qPrintable(QString("bands of %1 rows").arg(band)));
    }
}

void tst_Jbig1Streaming::truncatedDataFailsWhenItsRowsAreAskedFor() {
    Jbig1Settings settings;
    settings.layers = 2;
    settings.stripeLines = 4;
    Bytes data = EncodeJbig1(TextLikePage(1400, 1000, 122), settings);
    data.resize(data.size() * 3 / 4);
    QString error;
    ReadInBands(data, 16, error);
    QCOMPARE(error, QString("the JBIG file ends before the image is complete"));
}

QTEST_GUILESS_MAIN(tst_Jbig1Streaming)
#include "tst_jbig1streaming.moc"
