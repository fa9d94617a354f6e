// SPDX-License-Identifier: AGPL-3.0-or-later
// The JBIG1 decoder hands out rows while the rest is still to decode: it finds every stripe of
// the file first, then decodes stripe after stripe through all layers and planes, whatever
// order the file keeps them in, and hands out the final layer's rows of each. Pages large
// enough to have many stripes, in every stripe order, with layers and planes, read in bands
// that end anywhere in a stripe, must come out exact. With two threads allowed, large pages
// decode their lower layers (or half their planes) on a second thread: the same rows, and on
// damaged data the same error after the same rows.
#include "converter/jbig_reader/decoder.h"
#include "converter/limits.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig2writer.h"

#include <QtTest>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Bitmap)

namespace {

OstrevineLimits LimitsWithThreads(std::uint32_t threads) {
    OstrevineLimits limits = ConverterLimits::DefaultLimits();
    limits.threads = threads;
    return limits;
}

// Every row of the one page, in bands of `band` rows: grey, 0 black.
Bitmap ReadInBands(const Bytes& data, std::uint32_t band, QString& error,
                   std::uint32_t threads = 1) {
    try {
        auto decoder = JbigReader::Open(data, {}, LimitsWithThreads(threads));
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

// What a reader gets from data, band by band, until the end or the first failure.
struct Outcome {
    Bitmap rows;             // every row handed out; the rest stay 0
    std::uint32_t read = 0;  // rows handed out
    int status = OSTREVINE_READER_OK;
    QString message;
    bool operator==(const Outcome&) const = default;
};

Outcome ReadUntilFailure(const Bytes& data, std::uint32_t threads) {
    Outcome outcome;
    try {
        auto decoder = JbigReader::Open(data, {}, LimitsWithThreads(threads));
        OstrevinePageInfo info{};
        if (!decoder->nextPage(info)) {
            outcome.message = "no page";
            return outcome;
        }
        outcome.rows = Bitmap(info.width, info.height);
        while (outcome.read < info.height) {
            const std::uint32_t count = std::min(13u, info.height - outcome.read);
            decoder->readRows(outcome.rows.pixels.data() + std::size_t{outcome.read} * info.width,
                              info.width, count);
            outcome.read += count;
        }
    } catch (const JbigReader::DecodeError& failure) {
        outcome.status = failure.status();
        outcome.message = QString::fromStdString(failure.what());
    }
    return outcome;
}

// The header of an image of one entity, its stripes 128 lines at the lowest layer.
Bytes Header(std::uint8_t layers, std::uint8_t planes, std::uint32_t width, std::uint32_t height,
             std::uint8_t options) {
    Bytes header = {0, layers, planes, 0};
    for (const std::uint32_t value : {width, height, std::uint32_t{128}}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    header.insert(header.end(), {8, 0, 3, options});
    return header;
}

// The plug-in's C table, as the converter opens it; the library is closed with it.
class PluginTable {
public:
    PluginTable() : m_library(dlopen(OSTREVINE_JBIG_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
        const auto entry =
            m_library != nullptr
                ? reinterpret_cast<OstrevineReaderEntryV3>(dlsym(m_library, OSTREVINE_READER_ENTRY))
                : nullptr;
        if (entry == nullptr) {
            const char* why = dlerror();
            m_problem = why != nullptr ? why : "the plug-in has no reader table";
            return;
        }
        m_api = entry();
    }
    ~PluginTable() {
        if (m_library != nullptr) {
            dlclose(m_library);
        }
    }
    PluginTable(const PluginTable&) = delete;
    PluginTable& operator=(const PluginTable&) = delete;

    const OstrevineReaderV3* api() const { return m_api; }
    const char* problem() const { return m_problem.c_str(); }

private:
    void* m_library;
    const OstrevineReaderV3* m_api = nullptr;
    std::string m_problem = "the plug-in gave no reader table";
};

}  // namespace

class tst_Jbig1Streaming : public QObject {
    Q_OBJECT
private slots:
    void rowsComeOutExact_data();
    void rowsComeOutExact();
    void truncatedDataFailsWhenItsRowsAreAskedFor();
    void damagedDataFailsAlikeOnTwoThreads_data();
    void damagedDataFailsAlikeOnTwoThreads();
    void stoppingEarlyEndsTheSecondThread();
    void pluginTakesLimitsWithAndWithoutThreads_data();
    void pluginTakesLimitsWithAndWithoutThreads();
    void pluginGivesPackedRows_data();
    void pluginGivesPackedRows();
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
    for (const std::uint32_t threads : {1u, 2u}) {
        for (const std::uint32_t band : {1u, 7u, 64u}) {
            QString error;
            const Bitmap page = ReadInBands(data, band, error, threads);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY2(page == expected,
                     qPrintable(QString("bands of %1 rows, %2 threads").arg(band).arg(threads)));
        }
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

void tst_Jbig1Streaming::damagedDataFailsAlikeOnTwoThreads_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<bool>("fails");
    Jbig1Settings layered;
    layered.layers = 4;
    layered.stripeLines = 2;
    const Bytes text = EncodeJbig1(TextLikePage(1531, 1187, 123), layered);
    Jbig1Settings planar;
    planar.planes = 4;
    planar.stripeLines = 8;
    const Bytes grey = EncodeJbig1(GreyPattern(811, 703, 4, 124), planar);
    // Changed coded bytes spread over the file: garbled rows, or coded data that goes on past
    // its stripe, met by whichever thread decodes that layer or plane.
    for (const auto& [name, page] : {std::pair{"4 layers", &text}, std::pair{"4 planes", &grey}}) {
        for (unsigned tenth = 1; tenth < 10; ++tenth) {
            Bytes damaged = *page;
            const std::size_t at = 20 + (damaged.size() - 20) * tenth / 10;
            for (std::size_t i = at; i < std::min(at + 64, damaged.size()); ++i) {
                if (damaged[i] != 0xff && damaged[i] != 0x00) {
                    damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ 0x5a);
                }
            }
            QTest::addRow("%s, bytes changed at %u/10", name, tenth) << damaged << false;
        }
    }
    // Coded data going on past the end of one stripe of one layer: a lower layer (the second
    // thread's) or the highest (the caller's). The file keeps layer after layer, each with
    // all its stripes.
    std::vector<std::size_t> stripeEnds;
    for (std::size_t i = 20; i + 1 < text.size(); ++i) {
        if (text[i] == 0xff && text[i + 1] == 0x02) {
            stripeEnds.push_back(i);
        }
    }
    for (const auto& [stripe, layer] : {std::pair{3u, 1u}, {6u, 3u}, {6u, 4u}, {9u, 0u}}) {
        Bytes damaged = text;
        const auto at =
            static_cast<std::ptrdiff_t>(stripeEnds.at(layer * (stripeEnds.size() / 5) + stripe));
        damaged.insert(damaged.begin() + at, 8, 0x12);
        QTest::addRow("4 layers, coded data past stripe %u of layer %u", stripe, layer)
            << damaged << true;
    }
    // Stripe ends alone: a pattern from the zeros past the missing data that uses up what one
    // image may take from them; where it runs out depends on both threads' lines, counted in
    // file order.
    Bytes layers = Header(2, 1, 4096, 8192, 0x1c);
    for (int stripe = 0; stripe < 16 * 3; ++stripe) {
        layers.insert(layers.end(), {0xff, 0x02});
    }
    QTest::newRow("3 layers of stripe ends") << layers << true;
    Bytes planes = Header(0, 8, 4096, 1024, 0);
    for (int stripe = 0; stripe < 8 * 8; ++stripe) {
        planes.insert(planes.end(), {0, 0xff, 0x02});
    }
    QTest::newRow("8 planes of stripe ends") << planes << true;
}

void tst_Jbig1Streaming::damagedDataFailsAlikeOnTwoThreads() {
    QFETCH(Bytes, data);
    QFETCH(bool, fails);
    const Outcome alone = ReadUntilFailure(data, 1);
    const Outcome two = ReadUntilFailure(data, 2);
    if (fails) {
        QVERIFY(alone.status != OSTREVINE_READER_OK);
        QVERIFY2(alone.read > 0, "fails before any row: the second thread is never met");
    }
    QCOMPARE(two.status, alone.status);
    QCOMPARE(two.message, alone.message);
    QCOMPARE(two.read, alone.read);
    QVERIFY(two == alone);
}

void tst_Jbig1Streaming::stoppingEarlyEndsTheSecondThread() {
    Jbig1Settings settings;
    settings.layers = 3;
    settings.stripeLines = 4;
    const Bytes data = EncodeJbig1(TextLikePage(2000, 1600, 125), settings);
    // Closed after the page is opened, and after a band: the worker is stopped and joined (a
    // thread left running would touch freed layers under the address checker).
    for (const std::uint32_t rows : {0u, 40u}) {
        auto decoder = JbigReader::Open(data, {}, LimitsWithThreads(2));
        OstrevinePageInfo info{};
        QVERIFY(decoder->nextPage(info));
        std::vector<std::uint8_t> band(std::size_t{info.width} * 40);
        if (rows > 0) {
            decoder->readRows(band.data(), info.width, rows);
        }
        decoder.reset();
    }
}

void tst_Jbig1Streaming::pluginTakesLimitsWithAndWithoutThreads_data() {
    QTest::addColumn<std::size_t>("size");
    QTest::addColumn<std::uint32_t>("threads");
    QTest::addColumn<int>("status");
    QTest::newRow("today's limits, two threads")
        << sizeof(OstrevineLimits) << std::uint32_t{2} << int{OSTREVINE_READER_OK};
    QTest::newRow("today's limits, no thread count")
        << sizeof(OstrevineLimits) << std::uint32_t{0} << int{OSTREVINE_READER_OK};
    // A converter from before the count: the limits end where it would start (the address
    // checker sees any read past them).
    QTest::newRow("limits without the thread count")
        << std::size_t{OSTREVINE_LIMITS_MIN_SIZE} << std::uint32_t{2} << int{OSTREVINE_READER_OK};
    QTest::newRow("limits shorter than any version")
        << std::size_t{OSTREVINE_LIMITS_MIN_SIZE - 8} << std::uint32_t{2}
        << int{OSTREVINE_READER_BAD_CALL};
}

void tst_Jbig1Streaming::pluginTakesLimitsWithAndWithoutThreads() {
    QFETCH(std::size_t, size);
    QFETCH(std::uint32_t, threads);
    QFETCH(int, status);
    const PluginTable plugin;
    QVERIFY2(plugin.api() != nullptr, plugin.problem());
    const OstrevineReaderV3* api = plugin.api();

    Jbig1Settings settings;
    settings.layers = 3;
    settings.stripeLines = 4;
    const Bitmap page = TextLikePage(1500, 1100, 126);
    const Bytes data = EncodeJbig1(page, settings);
    OstrevineLimits full = LimitsWithThreads(threads);
    full.struct_size = static_cast<std::uint32_t>(size);
    std::vector<std::uint8_t> limits(size);
    std::memcpy(limits.data(), &full, std::min(size, sizeof full));
    char message[256] = {};
    void* reader = nullptr;
    QCOMPARE(api->open(data.data(), data.size(), nullptr, 0,
                       reinterpret_cast<const OstrevineLimits*>(limits.data()), &reader, message,
                       sizeof message),
             status);
    if (status == OSTREVINE_READER_OK) {
        OstrevinePageInfo info{};
        QCOMPARE(api->next_page(reader, &info, message, sizeof message), OSTREVINE_READER_OK);
        Bitmap grey(info.width, info.height);
        for (std::uint32_t row = 0; row < info.height; row += 64) {
            QCOMPARE(api->read_rows(reader, grey.pixels.data() + std::size_t{row} * info.width,
                                    info.width, std::min(64u, info.height - row), message,
                                    sizeof message),
                     OSTREVINE_READER_OK);
        }
        api->close(reader);
        QVERIFY(grey == GreyOf(page));
    }
}

void tst_Jbig1Streaming::pluginGivesPackedRows_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<bool>("bilevel");
    const Bitmap text = TextLikePage(1501, 300, 127);
    Jbig1Settings layers;
    layers.layers = 2;
    layers.stripeLines = 16;
    Jbig1Settings planes;
    planes.planes = 3;
    QTest::newRow("JBIG1 with layers, on two threads") << EncodeJbig1(text, layers) << true;
    QTest::newRow("T.85") << EncodeJbig85(text, 0x28, 64, 0xffffffffUL, text.height) << true;
    QTest::newRow("JBIG2") << WriteJbig2({{TextLikePage(203, 77, 128)}}) << true;
    QTest::newRow("grey: packed rows refused")
        << EncodeJbig1(GreyPattern(61, 45, 3, 129), planes) << false;
}

void tst_Jbig1Streaming::pluginGivesPackedRows() {
    // read_bits gives the rows read_rows gives, packed, with nothing past the width; the two
    // may take turns. Grey images have no packed rows.
    QFETCH(Bytes, data);
    QFETCH(bool, bilevel);
    const PluginTable plugin;
    QVERIFY2(plugin.api() != nullptr, plugin.problem());
    const OstrevineReaderV3* api = plugin.api();
    QVERIFY(OSTREVINE_READER_HAS_READ_BITS(api));
    const OstrevineLimits limits = LimitsWithThreads(2);
    char message[256] = {};
    // Every row as grey bytes, then again alternating bands of packed and grey rows.
    std::array<Bitmap, 2> pages;
    for (std::size_t pass = 0; pass < 2; ++pass) {
        void* reader = nullptr;
        QCOMPARE(api->open(data.data(), data.size(), nullptr, 0, &limits, &reader, message,
                           sizeof message),
                 OSTREVINE_READER_OK);
        OstrevinePageInfo info{};
        QCOMPARE(api->next_page(reader, &info, message, sizeof message), OSTREVINE_READER_OK);
        QCOMPARE(info.grey_levels == 2, bilevel);
        Bitmap& grey = pages[pass];
        grey = Bitmap(info.width, info.height);
        const std::size_t rowBytes = (std::size_t{info.width} + 7) / 8;
        const std::uint32_t band = 37;
        for (std::uint32_t row = 0, n = 0; row < info.height; row += band, ++n) {
            const std::uint32_t count = std::min(band, info.height - row);
            std::uint8_t* rows = grey.pixels.data() + std::size_t{row} * info.width;
            if (pass == 0 || n % 2 == 1) {
                QCOMPARE(api->read_rows(reader, rows, info.width, count, message, sizeof message),
                         OSTREVINE_READER_OK);
                continue;
            }
            // Rows wider than the packed ones: what lies past them stays untouched.
            const std::size_t stride = rowBytes + 3;
            std::vector<std::uint8_t> packed(stride * count, 0xa5);
            const int status =
                api->read_bits(reader, packed.data(), stride, count, message, sizeof message);
            if (!bilevel) {
                QCOMPARE(status, OSTREVINE_READER_BAD_CALL);
                QCOMPARE(api->read_rows(reader, rows, info.width, count, message, sizeof message),
                         OSTREVINE_READER_OK);
                continue;
            }
            QCOMPARE(status, OSTREVINE_READER_OK);
            for (std::uint32_t y = 0; y < count; ++y) {
                const std::uint8_t* bits = packed.data() + y * stride;
                for (std::uint32_t x = 0; x < 8 * rowBytes; ++x) {
                    const bool black = ((unsigned{bits[x / 8]} >> (7 - x % 8)) & 1u) != 0;
                    if (x >= info.width) {
                        QVERIFY2(!black, "a bit past the width is set");
                    } else {
                        rows[std::size_t{y} * info.width + x] = black ? 0 : 255;
                    }
                }
                QCOMPARE(bits[rowBytes], std::uint8_t{0xa5});
            }
        }
        api->close(reader);
    }
    QVERIFY(pages[0] == pages[1]);
}

QTEST_GUILESS_MAIN(tst_Jbig1Streaming)
#include "tst_jbig1streaming.moc"
