// The synthesizer's module, found from where the program is. The program's file states
// its run path; the loader's own view of it (dlinfo's search path) mixes in the
// environment's library path and the system's folders, which are no module folder of ours.
#include "platform/music/synth_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/exception.h"
#include "platform/files.h"

namespace platform {
namespace {

// RTLD_NOW resolves the module's symbols at once, so a module with an unresolved symbol fails
// here; RTLD_LOCAL keeps its symbols from libraries loaded later.
constexpr int kModuleFlags = RTLD_NOW | RTLD_LOCAL;
constexpr char kProgramFile[] = "/proc/self/exe";
constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

// Fills `into` with the raw bytes at `offset`; a short read is reported as a read error when there
// was one, and otherwise as a file cut short.
template <class T>
void ReadExactly(SharedFile& file, std::uint64_t offset, std::span<T> into) {
    const auto bytes = std::as_writable_bytes(into);
    const std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (file.ReadAt(offset, buffer) != buffer.size()) {
        file.ThrowIfReadFailed();
        throw Exception("the program's file is cut short");
    }
}

// The run path string of the ELF file: DT_RUNPATH, or DT_RPATH when it has none (as the
// loader takes them); empty when it has neither.
std::string RunPathOf(SharedFile& file) {
    ElfW(Ehdr) header;
    ReadExactly(file, 0, std::span(&header, 1));
    // The entry size must equal this build's Phdr, because the table is read straight into an
    // array of them.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kNativeClass ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        throw Exception("the program's file is not an ELF file of this machine");
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    ReadExactly(file, header.e_phoff, std::span(segments));

    const auto dynamic = std::ranges::find(segments, PT_DYNAMIC, &ElfW(Phdr)::p_type);
    if (dynamic == segments.end()) return {};
    // The count comes from the segment's size, so a partial last entry is dropped.
    std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
    ReadExactly(file, dynamic->p_offset, std::span(entries));
    std::optional<ElfW(Addr)> strings;
    ElfW(Xword) strings_size = 0;
    std::optional<ElfW(Xword)> runpath, rpath;
    for (const ElfW(Dyn) & entry : entries) {
        // DT_NULL ends the table, and when a tag repeats, its last entry wins.
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) strings_size = entry.d_un.d_val;
        if (entry.d_tag == DT_RUNPATH) runpath = entry.d_un.d_val;
        if (entry.d_tag == DT_RPATH) rpath = entry.d_un.d_val;
    }
    const std::optional<ElfW(Xword)> offset = runpath ? runpath : rpath;
    if (!offset) return {};
    // The string table's address, as a place in the file.
    const auto segment = std::ranges::find_if(segments, [&](const ElfW(Phdr) & s) {
        return s.p_type == PT_LOAD && strings && *strings >= s.p_vaddr && *strings - s.p_vaddr < s.p_filesz;
    });
    if (segment == segments.end() || *offset >= strings_size)
        throw Exception("the program's run path is not in its file");
    std::string text(strings_size - *offset, '\0');
    ReadExactly(file, segment->p_offset + (*strings - segment->p_vaddr) + *offset, std::span(text));
    // Reads to the table's end, then cuts at the first NUL; without one, the whole rest is kept.
    text.resize(std::min(text.find('\0'), text.size()));
    return text;
}

}  // namespace

std::vector<std::string> RunPathFolders(const std::string& run_path, const std::string& origin) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (;;) {
        // find gives npos after the last ':', which min brings to the end. An empty run path gives
        // one empty entry, which is dropped, so no folders come back.
        const std::size_t end = std::min(run_path.find(':', start), run_path.size());
        std::string entry = run_path.substr(start, end - start);
        // A token is replaced only at an entry's start and before '/' or the end. With origin
        // /usr/bin, "$ORIGIN/../lib" becomes "/usr/bin/../lib", while "$ORIGINX" keeps its '$' and
        // is left out.
        for (const std::string token : {"$ORIGIN", "${ORIGIN}"}) {
            if (entry.starts_with(token) && (entry.size() == token.size() || entry[token.size()] == '/'))
                entry.replace(0, token.size(), origin);
        }
        if (entry.starts_with('/') && entry.find('$') == std::string::npos) folders.push_back(entry);
        if (end == run_path.size()) break;
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> ProgramModuleFolders() {
    SharedFile program(kProgramFile);
    std::error_code error;
    // The link's target is the program's path, and its folder stands for $ORIGIN.
    const std::filesystem::path path = std::filesystem::read_symlink(kProgramFile, error);
    if (error) throw Exception("where the program is cannot be told", error.message());
    return RunPathFolders(RunPathOf(program), path.parent_path().string());
}

void* OpenFromModuleFolder(const char* name) {
    std::string reasons;
    for (const std::string& folder : ProgramModuleFolders()) {
        const std::string path = folder + "/" + name;
        // Folders without the file are passed over, so the reasons name only files that exist and
        // did not load.
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* module = dlopen(path.c_str(), kModuleFlags)) return module;
        reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
    }
    throw Exception(std::string("no module folder of the program holds ") + name + " that loads", reasons);
}

}  // namespace platform
