// SoundFont 2: a RIFF "sfbk" file of three LIST chunks, "INFO", "sdta" (the samples) and
// "pdta". The preset data's tables are arrays of little-endian records, each ending with a
// terminal record; a preset owns the bags from its index to the next preset's, a bag the
// generators and modulators from its indices to the next bag's.
#include "platform/synth/soundfont_view.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr std::uint32_t FourCc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(text[0]) | static_cast<std::uint32_t>(text[1]) << 8 |
           static_cast<std::uint32_t>(text[2]) << 16 | static_cast<std::uint32_t>(text[3]) << 24;
}

constexpr std::uint32_t kRiff = FourCc("RIFF");
constexpr std::uint32_t kSoundFont = FourCc("sfbk");
constexpr std::uint32_t kList = FourCc("LIST");
constexpr std::uint32_t kPresetData = FourCc("pdta");
constexpr std::uint32_t kPresetHeaders = FourCc("phdr");
constexpr std::uint32_t kPresetBags = FourCc("pbag");
constexpr std::uint32_t kPresetModulators = FourCc("pmod");
constexpr std::uint32_t kPresetGenerators = FourCc("pgen");
constexpr std::uint32_t kInstruments = FourCc("inst");
constexpr std::uint32_t kInstrumentBags = FourCc("ibag");
constexpr std::uint32_t kInstrumentModulators = FourCc("imod");
constexpr std::uint32_t kInstrumentGenerators = FourCc("igen");

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kListHeader = 12;
constexpr std::uint64_t kRiffSizeAt = 4;
// Record sizes, and the fields used.
constexpr std::size_t kPresetHeader = 38, kInstrumentHeader = 22, kBag = 4, kModulator = 10, kGenerator = 4;
constexpr std::size_t kProgramAt = 20, kBankAt = 22, kPresetBagIndexAt = 24, kInstrumentBagIndexAt = 20;
constexpr std::size_t kGeneratorIndexAt = 0, kModulatorIndexAt = 2;
// The bank of the drum kits.
constexpr std::uint32_t kDrumBank = 128;
// The generator of a preset zone that names its instrument, by its index.
constexpr std::uint32_t kInstrumentGenerator = 41;
// A General MIDI SoundFont has a few hundred kilobytes of preset data and three chunks at
// the top; a file claiming far more is loaded whole rather than cut.
constexpr std::uint32_t kMostPresetData = 16 << 20;
constexpr int kMostTopChunks = 64;

std::uint32_t Get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
void Put16(std::uint8_t* p, std::size_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::size_t value) {
    Put16(p, value & 0xFFFF);
    Put16(p + 2, value >> 16);
}

bool ReadExactly(ByteSource& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    return file.ReadAt(offset, buffer) == buffer.size();
}

// One table of the preset data: records of one size, the last one terminal.
struct Table {
    std::span<const std::uint8_t> bytes;
    std::size_t record = 0;

    std::size_t Count() const { return bytes.size() / record; }
    const std::uint8_t* At(std::size_t i) const { return bytes.data() + i * record; }
    std::uint32_t Index(std::size_t i, std::size_t field) const { return Get16(At(i) + field); }
    bool Usable() const { return record != 0 && Count() >= 1 && bytes.size() % record == 0; }
};

// Records 0 to `owners` of `owner` index into a table of `owned` records, each owning the
// records up to the next one's index: the indices must not fall and must stay in range.
bool IndicesValid(const Table& owner, std::size_t owners, std::size_t field, std::size_t owned) {
    for (std::size_t i = 0; i < owners; ++i)
        if (owner.Index(i, field) > owner.Index(i + 1, field)) return false;
    return owner.Index(owners, field) < owned;
}

// One level of the preset data: headers (presets, or instruments), each owning the bags
// from its index to the next header's, each bag owning generators and modulators the same
// way; every table ends with a terminal record.
struct Level {
    Table headers, bags{{}, kBag}, modulators{{}, kModulator}, generators{{}, kGenerator};
    std::size_t bag_index_at = 0;

    std::size_t Owners() const { return headers.Count() - 1; }
    bool Valid() const {
        if (Owners() < 1 || !IndicesValid(headers, Owners(), bag_index_at, bags.Count())) return false;
        const std::size_t used_bags = headers.Index(Owners(), bag_index_at);
        return IndicesValid(bags, used_bags, kGeneratorIndexAt, generators.Count()) &&
               IndicesValid(bags, used_bags, kModulatorIndexAt, modulators.Count());
    }
};

// The tables as a synthesizer reads them: by position, not by name. FluidSynth takes the
// first sub-chunk of the preset data as the preset headers, the next as their bags, then
// modulators and generators, then the same four for instruments, refuses the file when one
// of them has another name, and never reads past the ninth (the sample headers). A second
// "phdr" further on is therefore no table of the file, and the view leaves it, and
// everything else after the tables it cuts, as it is. Reads the level's four sub-chunks
// from `at` on and moves `at` past them.
std::optional<Level> ReadLevel(std::span<const std::uint8_t> list, std::size_t& at, const std::uint32_t (&ids)[4],
                               std::size_t header_size, std::size_t bag_index_at) {
    Level level{{{}, header_size}};
    level.bag_index_at = bag_index_at;
    Table* const tables[] = {&level.headers, &level.bags, &level.modulators, &level.generators};
    for (int i = 0; i < 4; ++i) {
        if (list.size() - at < kChunkHeader || Get32(list.data() + at) != ids[i]) return std::nullopt;
        const std::uint32_t size = Get32(list.data() + at + 4);
        if (size > list.size() - at - kChunkHeader) return std::nullopt;
        tables[i]->bytes = list.subspan(at + kChunkHeader, size);
        if (!tables[i]->Usable()) return std::nullopt;
        // Every record size is even: no chunk here has a pad byte.
        at += kChunkHeader + size;
    }
    if (!level.Valid()) return std::nullopt;
    return level;
}

void Append(std::vector<std::uint8_t>& out, const std::uint8_t* record, std::size_t size) {
    out.insert(out.end(), record, record + size);
}

struct CutLevel {
    std::vector<std::uint8_t> headers, bags, modulators, generators;
    std::vector<std::uint32_t> new_index;  // of each header kept, by its index in the file
    std::size_t kept = 0;
};

// The headers `keep` chooses with what they own, renumbered, each table ended as the file
// ends it.
template <typename Keep>
CutLevel Cut(const Level& level, Keep keep) {
    const Table &headers = level.headers, &bags = level.bags, &modulators = level.modulators,
                &generators = level.generators;
    const std::size_t bag_index_at = level.bag_index_at;
    CutLevel out;
    out.new_index.resize(level.Owners());
    const auto put_header = [&](std::size_t i) {
        Append(out.headers, headers.At(i), headers.record);
        Put16(out.headers.data() + out.headers.size() - headers.record + bag_index_at, out.bags.size() / kBag);
    };
    for (std::size_t i = 0; i < level.Owners(); ++i) {
        if (!keep(i)) continue;
        out.new_index[i] = static_cast<std::uint32_t>(out.kept++);
        put_header(i);
        for (std::uint32_t b = headers.Index(i, bag_index_at); b < headers.Index(i + 1, bag_index_at); ++b) {
            std::uint8_t bag[kBag];
            Put16(bag + kGeneratorIndexAt, out.generators.size() / kGenerator);
            Put16(bag + kModulatorIndexAt, out.modulators.size() / kModulator);
            Append(out.bags, bag, kBag);
            for (std::uint32_t g = bags.Index(b, kGeneratorIndexAt); g < bags.Index(b + 1, kGeneratorIndexAt); ++g)
                Append(out.generators, generators.At(g), kGenerator);
            for (std::uint32_t m = bags.Index(b, kModulatorIndexAt); m < bags.Index(b + 1, kModulatorIndexAt); ++m)
                Append(out.modulators, modulators.At(m), kModulator);
        }
    }
    put_header(level.Owners());
    std::uint8_t last_bag[kBag];
    Put16(last_bag + kGeneratorIndexAt, out.generators.size() / kGenerator);
    Put16(last_bag + kModulatorIndexAt, out.modulators.size() / kModulator);
    Append(out.bags, last_bag, kBag);
    Append(out.modulators, modulators.At(modulators.Count() - 1), kModulator);
    Append(out.generators, generators.At(generators.Count() - 1), kGenerator);
    return out;
}

// The instruments the kept presets name, cut out of the file's, and the presets' generators
// renumbered to them: FluidSynth reads every instrument of a file, tens of thousands of
// generators for a General MIDI SoundFont, though it builds only those its presets name.
// Nothing when every instrument is named, or when a preset names one the file lacks (the
// file is then left for FluidSynth to judge, as it is).
std::optional<CutLevel> CutInstruments(const Level& instruments, CutLevel& presets) {
    std::vector<bool> named(instruments.Owners());
    const std::size_t generators = presets.generators.size() / kGenerator - 1;  // less the terminal record
    for (std::size_t g = 0; g < generators; ++g) {
        const std::uint8_t* record = presets.generators.data() + g * kGenerator;
        if (Get16(record) != kInstrumentGenerator) continue;
        if (Get16(record + 2) >= named.size()) return std::nullopt;
        named[Get16(record + 2)] = true;
    }
    if (std::all_of(named.begin(), named.end(), [](bool n) { return n; })) return std::nullopt;
    CutLevel cut = Cut(instruments, [&](std::size_t i) { return named[i]; });
    for (std::size_t g = 0; g < generators; ++g) {
        std::uint8_t* record = presets.generators.data() + g * kGenerator;
        if (Get16(record) == kInstrumentGenerator) Put16(record + 2, cut.new_index[Get16(record + 2)]);
    }
    return cut;
}

void AppendChunk(std::vector<std::uint8_t>& out, std::uint32_t id, std::span<const std::uint8_t> data) {
    const std::size_t at = out.size();
    out.resize(at + kChunkHeader);
    Put32(out.data() + at, id);
    Put32(out.data() + at + 4, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

void AppendLevel(std::vector<std::uint8_t>& out, const std::uint32_t (&ids)[4], const CutLevel& level) {
    AppendChunk(out, ids[0], level.headers);
    AppendChunk(out, ids[1], level.bags);
    AppendChunk(out, ids[2], level.modulators);
    AppendChunk(out, ids[3], level.generators);
}

constexpr std::uint32_t kPresetIds[4] = {kPresetHeaders, kPresetBags, kPresetModulators, kPresetGenerators};
constexpr std::uint32_t kInstrumentIds[4] = {kInstruments, kInstrumentBags, kInstrumentModulators,
                                             kInstrumentGenerators};

// The preset data LIST of the view, or nothing when the file's cannot be cut.
std::optional<std::vector<std::uint8_t>> CutPresetData(std::span<const std::uint8_t> list, const ProgramSet& programs,
                                                       bool drums, int& kept) {
    std::size_t at = 0;
    const auto presets = ReadLevel(list, at, kPresetIds, kPresetHeader, kPresetBagIndexAt);
    if (!presets) return std::nullopt;
    CutLevel cut = Cut(*presets, [&](std::size_t i) {
        const std::uint32_t program = Get16(presets->headers.At(i) + kProgramAt);
        if (!drums && Get16(presets->headers.At(i) + kBankAt) == kDrumBank) return false;
        return program < programs.size() && programs[program];
    });
    if (cut.kept == 0 || cut.kept == presets->Owners()) return std::nullopt;
    kept = static_cast<int>(cut.kept);

    std::size_t after_instruments = at;
    const auto instruments =
        ReadLevel(list, after_instruments, kInstrumentIds, kInstrumentHeader, kInstrumentBagIndexAt);
    const auto instruments_cut = instruments ? CutInstruments(*instruments, cut) : std::nullopt;

    std::vector<std::uint8_t> out(kListHeader);
    Put32(out.data(), kList);
    Put32(out.data() + 8, kPresetData);
    AppendLevel(out, kPresetIds, cut);
    if (instruments_cut) {
        AppendLevel(out, kInstrumentIds, *instruments_cut);
        at = after_instruments;
    }
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(at), list.end());
    Put32(out.data() + 4, out.size() - kChunkHeader);
    return out;
}

}  // namespace

std::optional<SoundFontView> SoundFontView::Keep(ByteSource& file, const ProgramSet& programs, bool drums) {
    std::uint8_t header[kListHeader];
    if (!ReadExactly(file, 0, header) || Get32(header) != kRiff || Get32(header + 8) != kSoundFont) return std::nullopt;
    const std::uint64_t end = kChunkHeader + std::uint64_t{Get32(header + kRiffSizeAt)};
    std::uint64_t at = kListHeader;
    for (int chunks = 0; at + kListHeader <= end && chunks < kMostTopChunks; ++chunks) {
        std::uint8_t chunk[kListHeader];
        if (!ReadExactly(file, at, chunk)) return std::nullopt;
        const std::uint32_t size = Get32(chunk + 4);
        // No pad byte after a chunk of odd size: FluidSynth reads none, and compressed
        // SoundFonts (sf3) are written with sample data of odd size and none.
        const std::uint64_t next = at + kChunkHeader + size;
        if (Get32(chunk) != kList || Get32(chunk + 8) != kPresetData) {
            at = next;
            continue;
        }
        // The samples must keep their places: the preset data has to be the last chunk.
        if (next < end || size < 4 || size > kMostPresetData) return std::nullopt;
        std::vector<std::uint8_t> list(size - 4);
        if (!ReadExactly(file, at + kListHeader, list)) return std::nullopt;
        SoundFontView view;
        auto cut = CutPresetData(list, programs, drums, view.presets_kept_);
        if (!cut) return std::nullopt;
        view.prefix_length_ = at;
        view.preset_data_ = std::move(*cut);
        view.riff_size_ = static_cast<std::uint32_t>(view.Size() - kChunkHeader);
        return view;
    }
    return std::nullopt;
}

std::size_t SoundFontView::ReadAt(ByteSource& file, std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        const std::span<std::uint8_t> rest = buffer.subspan(done);
        if (at < prefix_length_) {
            const auto part =
                rest.first(static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), prefix_length_ - at)));
            const std::size_t got = file.ReadAt(at, part);
            for (std::uint64_t pos = std::max(at, kRiffSizeAt); pos < std::min(at + got, kRiffSizeAt + 4); ++pos)
                part[pos - at] = static_cast<std::uint8_t>(riff_size_ >> (8 * (pos - kRiffSizeAt)));
            done += got;
            if (got < part.size()) break;
        } else {
            const std::uint64_t in = at - prefix_length_;
            if (in >= preset_data_.size()) break;
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), preset_data_.size() - in));
            std::memcpy(rest.data(), preset_data_.data() + in, count);
            done += count;
        }
    }
    return done;
}

}  // namespace platform
