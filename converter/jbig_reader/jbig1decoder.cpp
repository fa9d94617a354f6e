// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig1decoder.h"

#include "converter/jbig_reader/jbig1layers.h"
#include "converter/jbig_reader/jbig1stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace JbigReader {
namespace {

using namespace Jbig1;

// Fewer pixels (all planes and layers of the page) than this decode sequentially: a thread
// costs more to start than it would save.
constexpr std::uint64_t kPipelineMinimumPixels = std::uint64_t{1} << 19;

// Grey from several bit planes as jbgtopbm writes it: plane 0 is the most significant bit,
// the planes hold a Gray code, the value 0 is black and the largest value white. Values are
// scaled to 0..255 with rounding, as netpbm's pamdepth does.
class PlaneMerger {
public:
    explicit PlaneMerger(int planes)
        : m_bits(std::min(planes, 32)), m_max((std::uint64_t{1} << m_bits) - 1) {
        if (m_bits <= 8) {
            for (std::uint64_t v = 0; v <= m_max; ++v) {
                m_table[v] = Scale(v);
            }
        }
    }

    void mergeRow(const std::vector<const std::uint8_t*>& rows, std::uint32_t width,
                  std::uint8_t* grey) const {
        if (m_bits <= 8) {
            mergeBytes(rows, width, grey);
            return;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t byte = x >> 3;
            const unsigned shift = 7 - (x & 7);
            std::uint64_t value = 0;
            unsigned binary = 0;
            // Lower planes than the 32 most significant cannot change the 8-bit result.
            for (int p = 0; p < m_bits; ++p) {
                binary ^= (unsigned{rows[static_cast<std::size_t>(p)][byte]} >> shift) & 1u;
                value = (value << 1) | binary;
            }
            grey[x] = m_bits <= 8 ? m_table[value] : Scale(value);
        }
    }

private:
    // Eight pixels at a time: the Gray code undone on whole bytes, then the bit of pixel j of
    // every plane gathered by one multiplication (plane 0 into the top bit).
    void mergeBytes(const std::vector<const std::uint8_t*>& rows, std::uint32_t width,
                    std::uint8_t* grey) const {
        const unsigned drop = 8 - static_cast<unsigned>(m_bits);
        for (std::uint32_t x = 0; x < width; x += 8) {
            const std::uint32_t byte = x >> 3;
            std::uint64_t planes = 0;
            unsigned binary = 0;
            for (int p = 0; p < m_bits; ++p) {
                binary ^= rows[static_cast<std::size_t>(p)][byte];
                planes |= std::uint64_t{binary} << (8 * p);
            }
            const std::uint32_t count = std::min<std::uint32_t>(8, width - x);
            for (std::uint32_t j = 0; j < count; ++j) {
                const std::uint64_t column = (planes >> (7 - j)) & 0x0101010101010101u;
                const auto value = static_cast<unsigned>((column * 0x8040201008040201u) >> 56);
                grey[x + j] = m_table[value >> drop];
            }
        }
    }

    std::uint8_t Scale(std::uint64_t value) const {
        return static_cast<std::uint8_t>((value * 255 + m_max / 2) / m_max);
    }

    int m_bits = 0;
    std::uint64_t m_max = 1;
    std::array<std::uint8_t, 256> m_table{};
};

// Decodes as rows are asked for. Every stripe of the file is found first; then the stripes
// decode stripe after stripe, each through all its layers and planes, so that the final
// layer's rows come out from the first stripe on, whatever order the file keeps them in.
// Earlier image entities of a progressive image split into several decode whole first.
//
// With a second thread allowed, a large page of one entity decodes in a pipeline: a worker
// takes every other plane (or, of a single plane, the lower layers) stripe by
// stripe, and the caller the rest of each stripe once the worker is past it. Each layer and
// plane keeps its own coding state and reads only the layer below up to its own stripe, so
// the rows are the same. A failure on either side stops the worker and decodes the page
// again from the start on the caller's thread alone: the first error in file order, and the
// rows handed out before it, are exactly the sequential decoder's.
class Jbig1Decoder : public PageDecoder {
public:
    // need: the bytes CheckBounds found, held in the budget the process shares.
    Jbig1Decoder(Bytes data, const OstrevineLimits& limits, std::uint64_t need)
        : m_data(data), m_limits(limits), m_memory(limits.shared_budget, need, "the image") {}
    Jbig1Decoder(const Jbig1Decoder&) = delete;
    Jbig1Decoder& operator=(const Jbig1Decoder&) = delete;
    ~Jbig1Decoder() override { stopWorker(); }

    std::uint32_t pageCount() const override { return 1; }

    bool nextPage(OstrevinePageInfo& info) override {
        if (m_started) {
            return false;
        }
        m_started = true;
        m_stream = ReadStream(m_data, m_limits);
        const Jbig1Header& last = m_stream.entities.back().header;
        m_width = last.width;
        m_height = last.height;
        const unsigned layers = last.layers + 1u;
        m_images.resize(std::size_t{last.planes} * layers);
        m_codings.resize(m_images.size());
        m_pastEnd = std::make_unique<PastEndAllowance>(m_stream.coded.size());
        std::size_t widest = 0;
        for (unsigned plane = 0; plane < last.planes; ++plane) {
            for (unsigned layer = 0; layer < layers; ++layer) {
                const unsigned reduction = last.layers - layer;
                LayerImage& image = this->image(plane, layer);
                image.allocate(CeilHalf(m_width, reduction), CeilHalf(m_height, reduction));
                widest = std::max(widest, image.rowBytes());
            }
        }
        m_zeros.assign(widest + 2 * kBitmapMargin, 0);
        m_scratch.assign(m_zeros.size(), 0);
        if (last.planes > 1) {
            m_merger = std::make_unique<PlaneMerger>(last.planes);
            m_planeRows.resize(last.planes);
        }
        startWorker();
        info = OstrevinePageInfo{};
        info.width = m_width;
        info.height = m_height;
        info.grey_levels = last.planes >= 32 ? 0xffffffffu : (1u << last.planes);
        return true;
    }

    void readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        deliver(rows, stride, count, false);
    }
    void readBits(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        deliver(rows, stride, count, true);
    }

private:
    void deliver(std::uint8_t* rows, std::size_t stride, std::uint32_t count, bool packed) {
        if (!m_started || count > m_height - m_row) {
            Fail(OSTREVINE_READER_BAD_CALL, "rows asked beyond the end of the page");
        }
        if (packed && m_merger) {
            Fail(OSTREVINE_READER_BAD_CALL, "packed rows asked of a grey image");
        }
        while (m_rowsDone < m_row + count) {
            decodeNextStripe();
        }
        const unsigned final = m_stream.entities.back().header.layers;
        for (std::uint32_t i = 0; i < count; ++i, ++m_row) {
            std::uint8_t* grey = rows + i * stride;
            if (packed) {
                CopyBilevelRow(image(0, final).row(m_row), m_width, grey);
                continue;
            }
            if (!m_merger) {
                ExpandBilevelRow(image(0, final).row(m_row), m_width, grey);
                continue;
            }
            for (std::size_t p = 0; p < m_planeRows.size(); ++p) {
                m_planeRows[p] = image(static_cast<unsigned>(p), final).row(m_row);
            }
            m_merger->mergeRow(m_planeRows, m_width, grey);
        }
    }

    LayerImage& image(unsigned plane, unsigned layer) {
        const std::size_t layers = m_stream.entities.back().header.layers + 1u;
        return m_images[plane * layers + layer];
    }
    LayerCoding& coding(unsigned plane, unsigned layer) {
        const std::size_t layers = m_stream.entities.back().header.layers + 1u;
        return m_codings[plane * layers + layer];
    }

    // Which layers and planes of a stripe decode where.
    enum class Part { Whole, Worker, Caller };

    // The worker's share: every other plane (the less significant, noisier and slower, of
    // each pair: the caller also merges the planes), or of one plane every layer but the
    // highest (which holds three quarters of the pixels).
    bool onWorker(unsigned layer, unsigned plane) const {
        const Jbig1Header& h = m_stream.entities.front().header;
        return h.planes > 1 ? plane % 2 == 1 : layer < h.layers;
    }

    void decodeStripe(const Entity& entity, std::uint32_t s, Part part, PastEndAllowance& pastEnd,
                      std::uint8_t* scratch) {
        const Jbig1Header& h = entity.header;
        for (unsigned layer = h.lowestLayer; layer <= h.layers; ++layer) {
            for (unsigned plane = 0; plane < h.planes; ++plane) {
                if (part != Part::Whole && (part == Part::Worker) != onWorker(layer, plane)) {
                    continue;
                }
                DecodeStripe(m_stream, entity, entity.stripe(s, layer, plane), s, layer,
                             image(plane, layer), layer > 0 ? &image(plane, layer - 1) : nullptr,
                             coding(plane, layer), pastEnd, m_zeros.data() + kBitmapMargin,
                             scratch);
            }
        }
    }

    void restartCodings(const Jbig1Header& h) {
        for (unsigned plane = 0; plane < h.planes; ++plane) {
            for (unsigned layer = h.lowestLayer; layer <= h.layers; ++layer) {
                coding(plane, layer).restart();
            }
        }
    }

    // The pipeline's shared state; everything but stop under mutex.
    struct Worker {
        std::mutex mutex;
        std::condition_variable progress;
        std::uint32_t done = 0;  // stripes the worker has decoded
        bool failed = false;
        std::atomic<bool> stop = false;
        // Its lines decoded from past the coded data, counted through each stripe.
        std::vector<std::uint64_t> pastEnd;
        std::vector<std::uint8_t> scratch;
        std::thread thread;
    };

    void startWorker() {
        const Jbig1Header& h = m_stream.entities.front().header;
        std::uint64_t pixels = 0;
        for (const LayerImage& layer : m_images) {
            pixels += std::uint64_t{layer.width()} * layer.height();
        }
        const bool split =
            h.planes > 1 || (h.layers > h.lowestLayer && m_stream.entities.front().stripes > 1);
        if (m_limits.threads < 2 || m_stream.entities.size() != 1 || !split ||
            pixels < kPipelineMinimumPixels) {
            return;
        }
        restartCodings(h);
        auto worker = std::make_unique<Worker>();
        worker->pastEnd.assign(m_stream.entities.front().stripes, 0);
        worker->scratch.assign(m_scratch.size(), 0);
        try {
            worker->thread = std::thread([this, w = worker.get()] { work(*w); });
        } catch (const std::system_error&) {
            return;  // decoded here alone
        }
        m_worker = std::move(worker);
    }

    void work(Worker& worker) {
        const Entity& entity = m_stream.entities.front();
        // Its own count bounds its own work; the caller counts the total in file order.
        PastEndAllowance pastEnd(m_stream.coded.size());
        try {
            for (std::uint32_t s = 0; s < entity.stripes && !worker.stop; ++s) {
                prefaultCallerRows(entity, s);
                decodeStripe(entity, s, Part::Worker, pastEnd, worker.scratch.data());
                const std::lock_guard lock(worker.mutex);
                worker.pastEnd[s] = pastEnd.counted();
                worker.done = s + 1;
                worker.progress.notify_one();
            }
        } catch (...) {
            // The caller decodes again and meets the failure in its place.
            const std::lock_guard lock(worker.mutex);
            worker.failed = true;
            worker.progress.notify_one();
        }
    }

    // The worker has time to spare: the kernel's clearing of the fresh pages that the caller's
    // share of stripe s will write is done here.
    void prefaultCallerRows(const Entity& entity, std::uint32_t s) {
        const Jbig1Header& h = entity.header;
        for (unsigned layer = h.lowestLayer; layer <= h.layers; ++layer) {
            const std::uint64_t lines = StripeLines(h.stripeLines, layer);
            for (unsigned plane = 0; plane < h.planes; ++plane) {
                if (onWorker(layer, plane)) {
                    continue;
                }
                const LayerImage& rows = image(plane, layer);
                const auto first =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(rows.height(), s * lines));
                const auto end = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(rows.height(), (s + 1) * lines));
                rows.prefault(first, end);
            }
        }
    }

    void stopWorker() {
        if (m_worker) {
            m_worker->stop = true;
            m_worker->thread.join();
            m_worker.reset();
        }
    }

    // The caller's share of stripe m_stripe once the worker is past it; false when either
    // side failed, and the page is to decode again from the start on this thread.
    bool decodePipelined() {
        const Entity& entity = m_stream.entities.front();
        std::uint64_t before = 0;
        std::uint64_t through = 0;
        {
            std::unique_lock lock(m_worker->mutex);
            m_worker->progress.wait(lock,
                                    [&] { return m_worker->done > m_stripe || m_worker->failed; });
            if (m_worker->done <= m_stripe) {
                return false;
            }
            before = m_stripe > 0 ? m_worker->pastEnd[m_stripe - 1] : 0;
            through = m_worker->pastEnd[m_stripe];
        }
        try {
            // Every line of the stripe counted, whichever thread decoded it: within the
            // allowance, the sequential decoder gets past this stripe too.
            m_pastEnd->count(through - before);
            decodeStripe(entity, m_stripe, Part::Caller, *m_pastEnd, m_scratch.data());
        } catch (const DecodeError&) {
            return false;
        }
        return true;
    }

    // Decodes the next stripe of the current entity through all its layers and planes.
    void decodeNextStripe() {
        if (m_worker && !decodePipelined()) {
            stopWorker();
            m_pastEnd = std::make_unique<PastEndAllowance>(m_stream.coded.size());
            m_stripe = 0;
            m_rowsDone = 0;
        }
        const Entity& entity = m_stream.entities[m_entity];
        const Jbig1Header& h = entity.header;
        if (!m_worker) {
            if (m_stripe == 0) {
                restartCodings(h);
            }
            decodeStripe(entity, m_stripe, Part::Whole, *m_pastEnd, m_scratch.data());
        }
        const bool lastEntity = m_entity + 1 == m_stream.entities.size();
        if (++m_stripe < entity.stripes) {
            if (lastEntity) {
                m_rowsDone = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    m_height, m_stripe * StripeLines(h.stripeLines, h.layers)));
            }
            return;
        }
        if (lastEntity) {
            m_rowsDone = m_height;
        } else {
            ++m_entity;
            m_stripe = 0;
        }
    }

    Bytes m_data;
    OstrevineLimits m_limits;
    SharedCharge m_memory;
    Stream m_stream;
    bool m_started = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_row = 0;       // the next row to hand out
    std::uint32_t m_rowsDone = 0;  // rows of the final layer decoded in every plane
    std::size_t m_entity = 0;      // what decodes next
    std::uint32_t m_stripe = 0;
    std::vector<LayerImage> m_images;  // by plane, then layer
    std::vector<LayerCoding> m_codings;
    std::unique_ptr<PastEndAllowance> m_pastEnd;
    std::vector<std::uint8_t> m_zeros;
    std::vector<std::uint8_t> m_scratch;
    std::unique_ptr<PlaneMerger> m_merger;
    std::vector<const std::uint8_t*> m_planeRows;
    std::unique_ptr<Worker> m_worker;  // while the page decodes in a pipeline
};

}  // namespace

std::unique_ptr<PageDecoder> OpenJbig1(Bytes data, const OstrevineLimits& limits) {
    std::optional<Jbig1Header> header = ParseJbig1Header(data);
    if (!header) {
        Fail(OSTREVINE_READER_CORRUPT, "the JBIG file header is damaged");
    }
    // Refused at open, before any work.
    if (header->options & kVLength) {
        if (std::optional<std::uint32_t> height = FindNewLength(data)) {
            header->height = *height;
        }
    }
    const std::uint64_t need = CheckBounds(*header, data.size(), limits);
    return std::make_unique<Jbig1Decoder>(data, limits, need);
}

}  // namespace JbigReader
