// The Linux build's PNG writer: rows filtered and deflated in groups on a pool of threads, the
// groups joined into one zlib stream, and the chunks written here.
//
// Each group of rows is one task: it filters its rows and deflates them as a run of non-final
// deflate blocks ending on a byte (a sync flush), with the 32 KiB of filtered bytes before it as
// the dictionary, so that a match may reach back across the join as in one stream (libdeflate,
// which takes sparse groups at some levels, has no dictionary: its groups start afresh). The task
// filters those bytes itself from the rows before the group, which it is given; it waits only
// for the task before to say which filter those rows took. Groups are cut by rows alone and
// every task's result depends only on its rows (every deflate stream starts from zeroed
// memory): the file is the same whatever the number of threads. The Adler-32 of the whole stream is
// combined from the groups' own; ISA-L computes the checksums.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tools/formats/deflate_join.h"
#include "tools/formats/png_filter.h"
#include "tools/formats/png_io.h"
#include "tools/formats/png_kinds.h"
#include "tools/formats/work_pool.h"

namespace tavrin::tools {
namespace {

// Deflate's window: how far back a match reaches, and so how much of the stream before a group
// its dictionary holds.
constexpr std::size_t kWindowBytes = 32768;
// Filtered bytes a group aims at: large enough that the dictionary's filtering and the flush
// cost little, small enough that a few groups per thread stay in flight in little memory.
constexpr std::size_t kGroupBytes = 256 * 1024;
// Groups in flight beyond the pool's threads, so that a thread finds the next group ready.
constexpr std::size_t kSpareGroups = 2;
// IDAT chunks are written once this much compressed data waits (and at the end).
constexpr std::size_t kIdatBytes = 256 * 1024;

// zlib header: CMF 0x78 is deflate with a 32 KiB window; FLG holds the level class (FLEVEL,
// bits 6-7) and a check that makes CMF * 256 + FLG a multiple of 31.
uint8_t ZlibFlags(int level) {
    const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const int flags = levelClass << 6;
    return static_cast<uint8_t>(flags + (31 - (0x78 * 256 + flags) % 31));
}

void PutBigEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// One way to deflate a group: zlib at a level and strategy, with its memory (memLevel) and,
// where `chain` is not 0, deflateTune's limits in place of the level's own (the level then only
// chooses between greedy matching, 1 to 3, and lazy matching, 4 to 9); or ISA-L at its level.
enum class Deflater : uint8_t { kZlib, kIsal, kLibdeflate };

struct DeflateSetting {
    Deflater deflater;
    int level;
    int strategy;
    int memLevel;
    int good, lazy, nice, chain;
};

constexpr DeflateSetting Zlib(int level, int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8) {
    return {Deflater::kZlib, level, strategy, memLevel, 0, 0, 0, 0};
}
constexpr DeflateSetting Tuned(int level, int memLevel, int good, int lazy, int nice, int chain,
                               int strategy = Z_DEFAULT_STRATEGY) {
    return {Deflater::kZlib, level, strategy, memLevel, good, lazy, nice, chain};
}
constexpr DeflateSetting Isal(int level) {
    return {Deflater::kIsal, level, Z_DEFAULT_STRATEGY, 8, 0, 0, 0, 0};
}
constexpr DeflateSetting Libdeflate(int level) {
    return {Deflater::kLibdeflate, level, Z_DEFAULT_STRATEGY, 8, 0, 0, 0, 0};
}

// How each level filters and deflates, chosen by measuring photographs, drawings, palette
// photographs and noise (bench/png_vs_peers.sh), so that on each of them a higher level is
// smaller, and pictures of other kinds (ImageMagick's built-in ones, plasma fractals, small
// synthetic ones) at the default level against libpng's defaults. Paeth, Up or Sub on every
// line of a group (see ChooseFilter) deflates smaller than libpng's choice per line on most of
// them, and far smaller on drawings. The trial that chooses also tells sparse groups (flat
// colours) from dense ones, which deflate best in different ways:
// - dense groups (photographs): zlib's lazy matching with chains far shorter than its level 6,
//   with its larger hash table, and Z_FILTERED, which drops short matches: without it,
//   photographs whose noise is not confined to one channel came out 4 to 15% larger than
//   libpng's;
// - sparse groups (drawings): at levels 3 to 6 libdeflate, which spends far less per byte
//   than zlib on them but takes no dictionary (a few percent larger); above, zlib's greedy
//   matching that still hashes every position of long matches (lazy = 258), smaller than its
//   lazy matching and faster, with a smaller hash table, cheaper to slide; the chain grows with
//   the level (libdeflate's own levels above 7 are larger on drawings, or several times slower);
// - palette pictures, unfiltered as libpng leaves them: lazy matching whose chain is cut short
//   once a match of 4 is found (good = 4), within 1% of zlib's own level 6 at under half its
//   time at the default level, and smaller than it from level 7.
// The two lowest levels take ISA-L's deflate, several times faster than zlib's fastest level,
// and smaller on true colour (on palettes within 1% of it). Not its level 1: from zeroed memory
// too, its bytes still changed now and then with the number of threads. A group whose filtered
// bytes are close to random, which no deflate makes smaller, is stored at every level. Every
// zlib and ISA-L stream starts from zeroed memory, so that no thread's past shows in the bytes;
// libdeflate's bytes depend on the input and level alone.
struct LevelPlan {
    PngFilterType filter;  // for pictures of whole bytes per pixel when the level does not try
    bool tryFilters;       // choose between Paeth, Up and Sub per group (see ChooseFilter)
    DeflateSetting dense;    // filtered groups
    DeflateSetting sparse;   // filtered groups that the trial found sparse
    DeflateSetting palette;  // palette pictures
    DeflateSetting fallback;  // where libdeflate's part cannot be joined
};

constexpr LevelPlan kPlans[kPngLevelSmallest + 1] = {
    {kFilterUp, false, Isal(2), Isal(2), Isal(2), Zlib(1)},  // (no level 0)
    {kFilterUp, false, Isal(2), Isal(2), Isal(2), Zlib(1)},  // 1
    {kFilterPaeth, true, Isal(3), Isal(2), Isal(2), Zlib(1)},  // 2
    {kFilterPaeth, true, Tuned(4, 9, 4, 4, 8, 3, Z_FILTERED), Libdeflate(2), Zlib(3),
     Tuned(3, 6, 4, 258, 258, 4)},  // 3
    {kFilterPaeth, true, Tuned(4, 9, 4, 4, 16, 8, Z_FILTERED), Libdeflate(4),
     Tuned(6, 8, 4, 4, 16, 24), Tuned(3, 6, 4, 258, 258, 8)},  // 4
    {kFilterPaeth, true, Tuned(4, 9, 4, 16, 32, 12, Z_FILTERED), Libdeflate(5),
     Tuned(6, 8, 4, 4, 32, 32), Tuned(3, 6, 4, 258, 258, 12)},  // 5
    {kFilterPaeth, true, Tuned(4, 9, 8, 16, 32, 16, Z_FILTERED), Libdeflate(6),
     Tuned(6, 8, 4, 4, 16, 36), Tuned(3, 6, 4, 258, 258, 16)},  // 6
    {kFilterPaeth, true, Tuned(4, 9, 8, 16, 32, 32, Z_FILTERED), Tuned(3, 6, 4, 258, 258, 32),
     Tuned(6, 8, 4, 16, 64, 64), Tuned(3, 6, 4, 258, 258, 32)},  // 7
    {kFilterPaeth, true, Tuned(4, 9, 8, 16, 64, 64, Z_FILTERED), Tuned(3, 8, 4, 258, 258, 128),
     Tuned(6, 8, 4, 16, 64, 96), Tuned(3, 8, 4, 258, 258, 128)},  // 8
    {kFilterPaeth, true, Zlib(6, Z_FILTERED, 9), Tuned(3, 8, 4, 258, 258, 512),
     Tuned(6, 8, 4, 8, 64, 128), Tuned(3, 8, 4, 258, 258, 512)},  // 9
};

// Order-0 entropy above which bytes count as random: deflate gains under 1% on them.
constexpr double kRandomBitsPerByte = 7.9;
constexpr DeflateSetting kStored = Zlib(0);
// The filters' trial deflates this much of a group (at least a line; see ChooseFilter) with
// zlib's fastest level in little memory: a larger sample chose no better.
constexpr std::size_t kSampleBytes = 16 * 1024;
constexpr DeflateSetting kTrial = Zlib(1, Z_DEFAULT_STRATEGY, 4);
// Up is taken when its sample deflates to under kUpPercent of the best before it: the trial's
// fast level favours Up on photographs, where Paeth gains more at the levels that search longer.
// Sub, tried last, only has to be smaller.
constexpr std::size_t kUpPercent = 97;
// A group is sparse when its trial sample deflated to less than 1 / kSparseRatio of itself.
constexpr std::size_t kSparseRatio = 8;

double BitsPerByte(const uint8_t* bytes, std::size_t length) {
    if (length == 0) return 0;
    uint32_t counts[4][256] = {};
    std::size_t i = 0;
    // Four tables, so that a run of one value does not wait on its own increments.
    for (; i + 4 <= length; i += 4) {
        ++counts[0][bytes[i]];
        ++counts[1][bytes[i + 1]];
        ++counts[2][bytes[i + 2]];
        ++counts[3][bytes[i + 3]];
    }
    for (; i < length; ++i)
        ++counts[0][bytes[i]];
    double bits = 0;
    for (int v = 0; v < 256; ++v) {
        const uint64_t count = uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(length);
        bits -= p * std::log2(p);
    }
    return bits;
}

// The same, of one block of kEntropyBlock bytes in every kEntropyStride (and the bytes
// after the last whole stride), which tells random groups from others as well at a fraction of
// the cost.
constexpr std::size_t kEntropyBlock = 1024;
constexpr std::size_t kEntropyStride = 4;

double SampledBitsPerByte(const uint8_t* bytes, std::size_t length) {
    constexpr std::size_t kSpan = kEntropyBlock * kEntropyStride;
    if (length < 4 * kSpan) return BitsPerByte(bytes, length);
    std::vector<uint8_t> sample;
    sample.reserve(length / kEntropyStride + kSpan);
    std::size_t at = 0;
    for (; at + kSpan <= length; at += kSpan)
        sample.insert(sample.end(), bytes + at, bytes + at + kEntropyBlock);
    sample.insert(sample.end(), bytes + at, bytes + length);
    return BitsPerByte(sample.data(), sample.size());
}

// One group of rows and, once its task has run, its part of the stream.
struct Group {
    // PNG lines (without filter bytes): `contextLines` lines before the group, of which the
    // first is only the line above the next one when `hasAbove`, then the group's `lines`.
    std::vector<uint8_t> raw;
    uint32_t contextLines = 0;
    bool hasAbove = false;
    uint32_t lines = 0;
    bool last = false;
    // The next group, which takes its context from this one's lines; nullptr for the last.
    Group* next = nullptr;
    // The filter type of each context line, as the groups before chose them: set by the task of
    // the group before (under the writer's lock) before this group's task may filter them.
    std::vector<uint8_t> contextTypes;
    bool contextKnown = false;
    // Results.
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
    std::size_t filteredBytes = 0;
    bool done = false;
    bool failed = false;
};

// zlib reads its window past the bytes it was given when it weighs matches near the end (and only
// clips the match it takes), so that leftovers there would change the bytes it writes: every
// group gets a stream of its own whose memory starts zeroed.
voidpf ZeroedAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void FreeAlloc(voidpf, voidpf address) { std::free(address); }

struct ZlibCompressor {
    z_stream stream{};
    bool started = false;
    ~ZlibCompressor() {
        if (started) deflateEnd(&stream);
    }
    // Raw deflate (no zlib header: the writer writes one for the whole stream).
    bool Start(const DeflateSetting& setting) {
        stream.zalloc = ZeroedAlloc;
        stream.zfree = FreeAlloc;
        started = deflateInit2(&stream, setting.level, Z_DEFLATED, -15, setting.memLevel,
                               setting.strategy) == Z_OK;
        return started && (setting.chain == 0 ||
                           deflateTune(&stream, setting.good, setting.lazy, setting.nice,
                                       setting.chain) == Z_OK);
    }
};

// Room for deflating `bytes`: stored blocks cost 5 bytes per 64 KiB, and a flush a few more.
std::size_t DeflateRoom(std::size_t bytes) { return bytes + bytes / 1024 + 1024; }

bool DeflateWithZlib(const uint8_t* dictionary, std::size_t dictionaryBytes, const uint8_t* in,
                     std::size_t bytes, bool last, const DeflateSetting& setting,
                     std::vector<uint8_t>* out) {
    ZlibCompressor compressor;
    if (!compressor.Start(setting)) return false;
    z_stream& z = compressor.stream;
    if (dictionaryBytes > 0 &&
        deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK) {
        return false;
    }
    out->resize(DeflateRoom(bytes));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(bytes);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR) return false;
        if (last ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
        const std::size_t used = out->size() - z.avail_out;
        out->resize(out->size() * 2);
        z.next_out = out->data() + used;
        z.avail_out = static_cast<uInt>(out->size() - used);
    }
    out->resize(out->size() - z.avail_out);
    return true;
}

// ISA-L's buffer for its level's hash tables, at the size its header advises.
std::size_t IsalLevelBytes(int level) {
    switch (level) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        default: return ISAL_DEF_LVL3_DEFAULT;
    }
}

// The same as DeflateWithZlib with ISA-L. Its state and hash tables are zeroed for every
// group: a reused buffer keeps old positions that its matcher may take, which changes the bytes.
bool DeflateWithIsal(const uint8_t* dictionary, std::size_t dictionaryBytes, const uint8_t* in,
                     std::size_t bytes, bool last, int level, std::vector<uint8_t>* out) {
    const std::size_t levelBytes = IsalLevelBytes(level);
    std::unique_ptr<void, void (*)(void*)> state(std::calloc(1, sizeof(isal_zstream)), std::free);
    std::unique_ptr<void, void (*)(void*)> levelBuffer(std::calloc(1, levelBytes), std::free);
    if (!state || !levelBuffer) throw std::bad_alloc();
    isal_zstream& z = *static_cast<isal_zstream*>(state.get());
    isal_deflate_init(&z);
    z.level = static_cast<uint32_t>(level);
    z.level_buf = static_cast<uint8_t*>(levelBuffer.get());
    z.level_buf_size = static_cast<uint32_t>(levelBytes);
    z.gzip_flag = IGZIP_DEFLATE;
    z.end_of_stream = last ? 1 : 0;
    z.flush = last ? NO_FLUSH : SYNC_FLUSH;
    if (dictionaryBytes > 0 &&
        isal_deflate_set_dict(&z, const_cast<uint8_t*>(dictionary),
                              static_cast<uint32_t>(dictionaryBytes)) != COMP_OK) {
        return false;
    }
    out->resize(DeflateRoom(bytes));
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uint32_t>(bytes);
    z.next_out = out->data();
    z.avail_out = static_cast<uint32_t>(out->size());
    for (;;) {
        if (isal_deflate(&z) != COMP_OK) return false;
        // With room left over, a flush has been written whole.
        const bool finished = last ? z.internal_state.state == ZSTATE_END
                                   : z.avail_in == 0 && z.avail_out > 0;
        if (finished) break;
        const std::size_t used = out->size() - z.avail_out;
        out->resize(out->size() * 2);
        z.next_out = out->data() + used;
        z.avail_out = static_cast<uint32_t>(out->size() - used);
    }
    out->resize(out->size() - z.avail_out);
    return true;
}

// libdeflate takes no dictionary and ends with a final block: a group that is not the last is
// made to go on as a sync flush leaves it (see EndWithSyncFlush). False when that walk finds
// anything else, for the caller to deflate the group another way.
bool DeflateWithLibdeflate(const uint8_t* in, std::size_t bytes, bool last, int level,
                           std::vector<uint8_t>* out) {
    // A compressor of its own for every group: reusing one per thread measured slower.
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> owner(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!owner) throw std::bad_alloc();
    libdeflate_compressor* const compressor = owner.get();
    out->resize(libdeflate_deflate_compress_bound(compressor, bytes));
    const std::size_t written =
        libdeflate_deflate_compress(compressor, in, bytes, out->data(), out->size());
    if (written == 0) return false;
    out->resize(written);
    return last || EndWithSyncFlush(out, bytes);
}

bool Deflate(const uint8_t* dictionary, std::size_t dictionaryBytes, const uint8_t* in,
             std::size_t bytes, bool last, const DeflateSetting& setting,
             const DeflateSetting& fallback, std::vector<uint8_t>* out) {
    if (setting.deflater == Deflater::kIsal)
        return DeflateWithIsal(dictionary, dictionaryBytes, in, bytes, last, setting.level, out);
    if (setting.deflater == Deflater::kLibdeflate) {
        if (DeflateWithLibdeflate(in, bytes, last, setting.level, out)) return true;
        return Deflate(dictionary, dictionaryBytes, in, bytes, last, fallback, fallback, out);
    }
    return DeflateWithZlib(dictionary, dictionaryBytes, in, bytes, last, setting, out);
}

// What every task of one file shares; fixed once Begin is done.
struct Layout {
    std::size_t lineBytes = 0;   // a PNG line without its filter byte
    std::size_t pixelBytes = 1;  // the filters' distance, at least 1
    bool filtered = false;       // whole bytes per pixel: filtered, else left as they are
    LevelPlan plan{};
};

// The filter of a group's own lines, and whether the group is sparse. Levels that try choose,
// by deflating a sample of the group with zlib's fastest level, between Paeth, which is
// smallest on most photographs, Up, which is smallest on drawings and on pictures whose noise
// every channel shares, and Sub, smallest on textures that run along the lines (up to a fifth
// smaller than either on some); on bytes that deflate gains nothing on, Paeth is kept without
// trying, and a group already sparse after Paeth and Up does not try Sub, which on the
// benchmark's drawing saved 0.01% at 8% of its time.
struct Choice {
    PngFilterType filter;
    bool sparse;
};

Choice ChooseFilter(const Layout& layout, const Group& group, uint32_t firstLine) {
    if (!layout.filtered) return {kFilterNone, false};
    if (!layout.plan.tryFilters) return {layout.plan.filter, false};
    const std::size_t line = layout.lineBytes;
    const uint32_t sampleLines = static_cast<uint32_t>(
        std::min<std::size_t>(group.lines, std::max<std::size_t>(kSampleBytes / (line + 1), 1)));
    const std::size_t sampleBytes = static_cast<std::size_t>(sampleLines) * (line + 1);
    std::vector<uint8_t> sample(sampleBytes);
    std::vector<uint8_t> deflated;
    LineFilter filter(layout.pixelBytes, line);
    std::size_t best = 0;
    PngFilterType choice = kFilterPaeth;
    for (PngFilterType type : {kFilterPaeth, kFilterUp, kFilterSub}) {
        if (type == kFilterSub && best * kSparseRatio < sampleBytes) break;  // sparse already
        for (uint32_t i = 0; i < sampleLines; ++i) {
            const uint32_t at = firstLine + i;
            const uint8_t* above = at > 0 ? group.raw.data() + (at - 1) * line : nullptr;
            filter.Filter(type, group.raw.data() + at * line, above,
                          sample.data() + i * (line + 1));
        }
        if (type == kFilterPaeth && BitsPerByte(sample.data(), sampleBytes) >= kRandomBitsPerByte)
            return {kFilterPaeth, false};
        if (!DeflateWithZlib(nullptr, 0, sample.data(), sampleBytes, false, kTrial, &deflated))
            return {kFilterPaeth, false};
        const std::size_t handicap = type == kFilterUp ? kUpPercent : 100;
        if (type == kFilterPaeth || deflated.size() * 100 < best * handicap) {
            best = deflated.size();
            choice = type;
        }
    }
    return {choice, best * kSparseRatio < sampleBytes};
}

// Where a group's task hands the next group its context's filter types.
struct Handoff {
    std::mutex* mutex;
    std::condition_variable* changed;
};

// A group's task: choose its filter, hand the next group its context's filters, filter, deflate,
// checksum.
void RunGroup(const Layout& layout, Group* group, const Handoff& handoff) {
    const std::size_t line = layout.lineBytes;
    const std::size_t filteredLine = line + 1;
    const uint32_t total = group->contextLines + group->lines;
    const uint32_t firstFiltered = group->hasAbove ? 1 : 0;
    // The next group waits for this one's filter: it is handed over whatever happens.
    Choice choice{kFilterPaeth, false};
    try {
        choice = ChooseFilter(layout, *group, group->contextLines);
    } catch (const std::bad_alloc&) {
        group->failed = true;
    }
    {
        std::unique_lock<std::mutex> lock(*handoff.mutex);
        handoff.changed->wait(lock, [group] { return group->contextKnown; });
        if (group->next != nullptr) {
            // The next group's context is the last of this group's context and lines.
            Group& next = *group->next;
            for (uint32_t i = 0; i < next.contextLines; ++i) {
                const uint32_t from = total - next.contextLines + i;
                next.contextTypes[i] =
                    from < group->contextLines ? group->contextTypes[from] : uint8_t{choice.filter};
            }
            next.contextKnown = true;
            handoff.changed->notify_all();
        }
    }
    const std::size_t filteredBytes = static_cast<std::size_t>(total - firstFiltered) * filteredLine;
    std::vector<uint8_t> filtered(filteredBytes);
    LineFilter filter(layout.pixelBytes, line);
    for (uint32_t i = firstFiltered; i < total; ++i) {
        const uint8_t* above = i > 0 ? group->raw.data() + (i - 1) * line : nullptr;
        const auto type =
            i < group->contextLines ? static_cast<PngFilterType>(group->contextTypes[i]) : choice.filter;
        filter.Filter(type, group->raw.data() + i * line, above,
                      filtered.data() + (i - firstFiltered) * filteredLine);
    }
    // The lines are no longer needed: fewer bytes held while the group deflates.
    group->raw = std::vector<uint8_t>();
    const std::size_t contextBytes =
        static_cast<std::size_t>(group->contextLines - firstFiltered) * filteredLine;
    const std::size_t dictionaryBytes = std::min(contextBytes, kWindowBytes);
    const uint8_t* dictionary = filtered.data() + contextBytes - dictionaryBytes;
    const uint8_t* in = filtered.data() + contextBytes;
    const std::size_t bytes = filteredBytes - contextBytes;
    const LevelPlan& plan = layout.plan;
    const DeflateSetting& setting = !layout.filtered ? plan.palette
                                    : choice.sparse  ? plan.sparse
                                                     : plan.dense;
    const bool random = SampledBitsPerByte(in, bytes) >= kRandomBitsPerByte;
    const bool ok = Deflate(dictionary, dictionaryBytes, in, bytes, group->last,
                            random ? kStored : setting, plan.fallback, &group->deflated);
    group->failed = group->failed || !ok;
    group->adler = isal_adler32(1, in, bytes);
    group->filteredBytes = bytes;
}

}  // namespace

struct PngWriter::State {
    std::FILE* file = nullptr;
    Layout layout;
    WorkPool* pool = nullptr;
    uint32_t height = 0;
    uint32_t rowsGiven = 0;
    uint32_t groupLines = 0;       // lines per group
    uint32_t contextLinesMax = 0;  // lines that fill the window, plus the one above them
    bool bgr = false;              // 24-bit rows come blue first
    bool failed = false;
    bool finished = false;
    std::unique_ptr<Group> filling;
    std::size_t inFlightMax = 1;
    // Groups handed out, oldest first; guarded by `mutex` while tasks run.
    std::deque<std::unique_ptr<Group>> inFlight;
    std::mutex mutex;
    std::condition_variable groupDone;
    uint32_t adler = 1;
    std::vector<uint8_t> idat;  // compressed data not yet in a chunk
    std::string error;

    ~State() { WaitAll(); }

    void WaitAll() {
        std::unique_lock<std::mutex> lock(mutex);
        groupDone.wait(lock, [this] {
            for (const auto& group : inFlight)
                if (!group->done) return false;
            return true;
        });
    }

    bool Fail(const std::string& reason) {
        if (!failed) error = reason;
        failed = true;
        return false;
    }

    bool WriteBytes(const void* bytes, std::size_t length) {
        if (std::fwrite(bytes, 1, length, file) == length) return true;
        return Fail(std::strerror(errno));
    }

    // +0 length, +4 type, +8 data, then the CRC of type and data.
    bool WriteChunk(const char type[4], const uint8_t* data, std::size_t length) {
        uint8_t head[kPngChunkHeadBytes];
        PutBigEndian32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
        crc = crc32_gzip_refl(crc, data, length);
        uint8_t tail[kPngChunkCrcBytes];
        PutBigEndian32(tail, crc);
        return WriteBytes(head, sizeof head) && (length == 0 || WriteBytes(data, length)) &&
               WriteBytes(tail, sizeof tail);
    }

    bool FlushIdat(bool all) {
        if (idat.empty() || (!all && idat.size() < kIdatBytes)) return true;
        const bool ok = WriteChunk("IDAT", idat.data(), idat.size());
        idat.clear();
        return ok;
    }

    // Hands `filling` to the pool and starts the next group with the lines its filter and
    // dictionary need.
    bool Submit(bool last) {
        std::unique_ptr<Group> group = std::move(filling);
        group->last = last;
        if (!last) {
            filling.reset(new Group);
            group->next = filling.get();
            const uint32_t total = group->contextLines + group->lines;
            const uint32_t keep = std::min(total, contextLinesMax);
            filling->contextLines = keep;
            filling->contextTypes.resize(keep);  // filled in by this group's task
            filling->hasAbove = keep < total || group->hasAbove;
            const std::size_t line = layout.lineBytes;
            filling->raw.reserve((static_cast<std::size_t>(keep) + groupLines) * line);
            filling->raw.assign(group->raw.end() - static_cast<std::ptrdiff_t>(keep * line),
                                group->raw.end());
        }
        Group* task = group.get();
        {
            std::lock_guard<std::mutex> lock(mutex);
            inFlight.push_back(std::move(group));
        }
        const Layout* shared = &layout;
        auto run = [this, shared, task] {
            try {
                RunGroup(*shared, task, Handoff{&mutex, &groupDone});
            } catch (const std::bad_alloc&) {
                task->failed = true;
            }
            std::lock_guard<std::mutex> lock(mutex);
            task->done = true;
            groupDone.notify_all();
        };
        if (pool != nullptr) {
            pool->Run(run);
        } else {
            run();
        }
        while (inFlight.size() > (last ? 0 : inFlightMax)) {
            if (!WriteOldest()) return false;
        }
        return true;
    }

    // Waits for the oldest group and adds its part to the file.
    bool WriteOldest() {
        std::unique_ptr<Group> group;
        {
            std::unique_lock<std::mutex> lock(mutex);
            groupDone.wait(lock, [this] { return inFlight.front()->done; });
            group = std::move(inFlight.front());
            inFlight.pop_front();
        }
        if (group->failed) return Fail("out of memory");
        adler = static_cast<uint32_t>(
            adler32_combine(adler, group->adler, static_cast<z_off_t>(group->filteredBytes)));
        idat.insert(idat.end(), group->deflated.begin(), group->deflated.end());
        if (group->last) {
            uint8_t check[4];
            PutBigEndian32(check, adler);
            idat.insert(idat.end(), check, check + 4);
        }
        return FlushIdat(group->last);
    }
};

PngWriter::PngWriter(const PngSettings& settings) : settings_(settings) {}

PngWriter::~PngWriter() = default;

bool PngWriter::Begin(std::FILE* file, const Picture& header, std::string* error) {
    if (state_) {
        *error = "the PNG writer is already in use";
        return false;
    }
    if (!CheckWritable(header, error)) return false;
    if (settings_.level < kPngLevelFastest || settings_.level > kPngLevelSmallest) {
        *error = "the PNG level must be 1 to 9";
        return false;
    }
    try {
        state_.reset(new State);
        State& s = *state_;
        s.file = file;
        s.height = header.height;
        s.pool = settings_.pool != nullptr && settings_.pool->HasWorkers() ? settings_.pool
                                                                          : nullptr;
        s.inFlightMax = s.pool != nullptr ? s.pool->threads() + kSpareGroups : 1;
        const bool indexed = header.bitCount <= 8;
        s.bgr = !indexed;
        Layout& layout = s.layout;
        layout.lineBytes = (static_cast<std::size_t>(header.width) * header.bitCount + 7) / 8;
        layout.pixelBytes = indexed ? 1 : 3;
        // As libpng: palette pictures are left unfiltered, which deflates them best.
        layout.filtered = !indexed;
        layout.plan = kPlans[settings_.level];
        const std::size_t filteredLine = layout.lineBytes + 1;
        s.contextLinesMax = static_cast<uint32_t>((kWindowBytes + filteredLine - 1) / filteredLine) + 1;
        // A group may be shorter than its context: the context is the lines before it, from
        // however many groups.
        const std::size_t groupBytes =
            settings_.groupBytes != 0 ? settings_.groupBytes : kGroupBytes;
        s.groupLines = static_cast<uint32_t>(std::max<std::size_t>(groupBytes / filteredLine, 1));
        s.filling.reset(new Group);
        s.filling->contextKnown = true;  // the first group has no context
        s.filling->raw.reserve(static_cast<std::size_t>(s.groupLines) * layout.lineBytes);

        // IHDR: +0 width, +4 height, +8 bit depth, +9 colour type, +10 compression,
        // +11 filter method, +12 interlace.
        uint8_t ihdr[kPngIhdrBytes] = {};
        PutBigEndian32(ihdr, header.width);
        PutBigEndian32(ihdr + 4, header.height);
        ihdr[8] = static_cast<uint8_t>(indexed ? header.bitCount : 8);
        ihdr[9] = indexed ? 3 : 2;
        if (!s.WriteBytes(kPngSignature, kPngSignatureBytes) ||
            !s.WriteChunk("IHDR", ihdr, sizeof ihdr)) {
            *error = s.error;
            return false;
        }
        if (indexed) {
            uint8_t palette[256 * 3];
            const int entries = 1 << header.bitCount;
            for (int i = 0; i < entries; ++i)
                std::memcpy(palette + 3 * i, header.palette[i].data(), 3);
            if (!s.WriteChunk("PLTE", palette, static_cast<std::size_t>(entries) * 3)) {
                *error = s.error;
                return false;
            }
        }
        // pHYs: +0 x pixels per unit, +4 y, +8 unit (1: metre).
        if (header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0) {
            uint8_t phys[9];
            PutBigEndian32(phys, header.xPixelsPerMetre);
            PutBigEndian32(phys + 4, header.yPixelsPerMetre);
            phys[8] = 1;
            if (!s.WriteChunk("pHYs", phys, sizeof phys)) {
                *error = s.error;
                return false;
            }
        }
        const uint8_t zlibHeader[2] = {0x78, ZlibFlags(settings_.level)};
        s.idat.assign(zlibHeader, zlibHeader + 2);
    } catch (const std::bad_alloc&) {
        if (state_) state_->failed = true;
        *error = "out of memory";
        return false;
    }
    return true;
}

bool PngWriter::WriteRow(const uint8_t* row, std::string* error) {
    if (!state_ || state_->failed || state_->finished || state_->rowsGiven >= state_->height) {
        *error = "the PNG writer takes no more rows";
        return false;
    }
    State& s = *state_;
    try {
        Group& group = *s.filling;
        const std::size_t line = s.layout.lineBytes;
        const std::size_t at = group.raw.size();
        group.raw.resize(at + line);
        uint8_t* out = group.raw.data() + at;
        if (s.bgr) {
            for (std::size_t i = 0; i < line; i += 3) {
                out[i] = row[i + 2];
                out[i + 1] = row[i + 1];
                out[i + 2] = row[i];
            }
        } else {
            std::memcpy(out, row, line);
        }
        ++group.lines;
        ++s.rowsGiven;
        const bool last = s.rowsGiven == s.height;
        // The last group waits for Finish, so that a picture whose rows never all come has
        // written no end.
        if (!last && group.lines == s.groupLines && !s.Submit(false)) {
            *error = s.error;
            return false;
        }
    } catch (const std::bad_alloc&) {
        s.Fail("out of memory");
        *error = s.error;
        return false;
    }
    return true;
}

bool PngWriter::Finish(std::string* error) {
    if (!state_ || state_->failed || state_->finished || state_->rowsGiven != state_->height) {
        *error = "the PNG writer has not had every row";
        return false;
    }
    State& s = *state_;
    s.finished = true;  // nothing more after the end
    try {
        if (!s.Submit(true) || !s.WriteChunk("IEND", nullptr, 0)) {
            *error = s.error;
            return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
    if (std::fflush(s.file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavrin::tools
