// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/pluginhost.h"

#include "converter/paths.h"
#include "converter/shownname.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Returns every entry of folder except "." and "..", sorted, so plug-ins load and are probed in
// the same order however the file system lists them. A folder that cannot be opened gives the same
// empty list as an empty folder.
std::vector<std::string> SortedEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as neither a folder nor a regular file.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Only root or the effective user may own what is loaded.
bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

std::string OwnerText(uid_t owner) {
    return "belongs to another user (uid " + std::to_string(owner) + ")";
}

}  // namespace

// Links are resolved first, so the walk checks the real file and the real folders above it, not
// the folders holding a link. The target is refused when its group or others may write to it. A
// folder above it is refused only for another owner, or for being writable by others without the
// sticky bit, so a group-writable folder passes. The problem nearest the target is the one
// reported.
std::string WhyOthersCanChange(const std::string& path) {
    char resolved[PATH_MAX + 1] = {};
    if (realpath(path.c_str(), resolved) == nullptr) {
        return ShownName(path) + " cannot be checked (" + std::strerror(errno) + ")";
    }
    std::string current = resolved;
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
        return ShownName(current) + " cannot be checked (" + std::strerror(errno) + ")";
    }
    if (!TrustedOwner(info.st_uid)) {
        return ShownName(current) + " " + OwnerText(info.st_uid);
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return ShownName(current) + " is writable by " +
               ((info.st_mode & S_IWOTH) ? "others" : "its group");
    }
    // Each folder that FolderOf yields is checked, and so is the root when the walk reaches it.
    while (current != "/") {
        current = ConverterPaths::FolderOf(current);
        if (lstat(current.c_str(), &info) != 0) {
            return ShownName(current) + " cannot be checked (" + std::strerror(errno) + ")";
        }
        if (!TrustedOwner(info.st_uid)) {
            return ShownName(current) + " " + OwnerText(info.st_uid);
        }
        if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX)) {
            return ShownName(current) + " is writable by others";
        }
    }
    return {};
}

// Readers are asked in load order. probe is reset to 0 when none matches, so the caller never sees
// the bits of the last reader that declined.
const OstrevineReaderV3* PluginHost::recognise(const std::uint8_t* data, std::size_t size,
                                               unsigned& probe) const {
    for (const Reader& candidate : m_readers) {
        probe = candidate.api->probe(data, size);
        if (probe & OSTREVINE_PROBE_MATCH) {
            return candidate.api;
        }
    }
    probe = 0;
    return nullptr;
}

// Only the first refusal is named. With no refusals, either no PlugIns folder was found or none of
// its files loaded as a reader.
std::string PluginHost::missingReason() const {
    if (!m_refusals.empty()) {
        return "no reader plug-in is safe to load: " + m_refusals.front();
    }
    return "no reader plug-in found in a PlugIns folder beside the converter (" +
           ShownName(m_programFolder) + ")";
}

std::string ProgramFolder() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    // When the link cannot be read, the current folder "." is returned.
    if (length <= 0) {
        return ".";
    }
    // readlink does not terminate its result; reading at most PATH_MAX bytes keeps this index
    // inside the buffer.
    path[length] = '\0';
    return ConverterPaths::FolderOf(path);
}

// Closing the libraries may unload them, so api pointers from readers(), recognise() or
// pdfModule() must not be used once the host is gone.
PluginHost::~PluginHost() {
    for (void* handle : m_handles) {
        dlclose(handle);
    }
    if (m_pdfHandle != nullptr) {
        dlclose(m_pdfHandle);
    }
}

void PluginHost::loadBesideProgram() {
    loadFrom(ProgramFolder());
}

void PluginHost::loadFrom(const std::string& folder) {
    // The program folder is set even when no PlugIns folder turns up, because loadPdfModule looks
    // for the PDF module there.
    m_programFolder = folder;
    // The exact name wins over other spellings; among those, the first in byte order.
    std::string chosen;
    // For the entries "PLUGINS", "PlugIns" and "plugins", "PLUGINS" is taken first and then
    // replaced by the exact "PlugIns". "plugins" is not taken, since a name is already chosen and
    // it is not the exact one.
    for (const std::string& name : SortedEntries(folder)) {
        if (strcasecmp(name.c_str(), "PlugIns") == 0 && IsFolder(folder + "/" + name)) {
            if (chosen.empty() || name == "PlugIns") {
                chosen = name;
            }
        }
    }
    if (chosen.empty()) {
        return;
    }
    m_pluginFolder = folder + "/" + chosen;
    // A folder that fails the check loads nothing, and its single refusal stands for every file in
    // it.
    if (const std::string why = WhyOthersCanChange(m_pluginFolder); !why.empty()) {
        m_refusals.push_back("the plug-in folder " + ShownName(m_pluginFolder) +
                             " could be changed by another user: " + why);
        return;
    }
    // Entries that are not regular files are skipped silently. Unsafe files become refusals, and
    // files that loadFile rejects are dropped without a message.
    for (const std::string& name : SortedEntries(m_pluginFolder)) {
        const std::string path = m_pluginFolder + "/" + name;
        if (!IsRegularFile(path)) {
            continue;
        }
        if (const std::string why = WhyOthersCanChange(path); !why.empty()) {
            m_refusals.push_back("the plug-in " + ShownName(path) +
                                 " could be changed by another user: " + why);
            continue;
        }
        loadFile(path);
    }
}

void PluginHost::loadFile(const std::string& path) {
    // RTLD_NOW resolves every symbol now, so a library with a missing dependency fails here rather
    // than mid-conversion. RTLD_LOCAL keeps one plug-in's symbols from satisfying another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return;
    }
    auto entry = reinterpret_cast<OstrevineReaderEntryV3>(dlsym(handle, OSTREVINE_READER_ENTRY));
    const OstrevineReaderV3* api = entry ? entry() : nullptr;
    // A table may be larger than this build knows, but every function the converter calls must be
    // present; otherwise the library is closed again.
    if (api == nullptr || api->abi_version != OSTREVINE_READER_ABI_VERSION ||
        api->struct_size < OSTREVINE_READER_MIN_SIZE || api->probe == nullptr ||
        api->open == nullptr || api->page_count == nullptr || api->next_page == nullptr ||
        api->read_rows == nullptr || api->close == nullptr) {
        dlclose(handle);
        return;
    }
    // The handle stays open until the destructor, because api points into the library.
    m_handles.push_back(handle);
    m_readers.push_back({path, api});
}

const OstrevinePdfV1* PluginHost::pdfModule(std::string& why) const {
    // call_once runs the load for the first caller only, even when several threads call at once,
    // and the others wait for it. A failure is kept too, so a missing module is not searched for
    // again.
    std::call_once(m_pdfOnce, [this] { loadPdfModule(); });
    why = m_pdfMissing;
    return m_pdf;
}

// This runs only inside call_once, which is why a const method may set the mutable members. Each
// check has its own message, in the order: missing, not a file, unsafe, not loadable, wrong
// interface.
void PluginHost::loadPdfModule() const {
    if (m_programFolder.empty()) {
        m_pdfMissing = "the converter's folder is not known";
        return;
    }
    const std::string path = m_programFolder + "/" + kPdfModuleName;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        m_pdfMissing = std::string("the PDF module ") + kPdfModuleName +
                       " is not beside the converter in " + ShownName(m_programFolder);
        return;
    }
    if (!IsRegularFile(path)) {
        m_pdfMissing = "the PDF module " + ShownName(path) + " is not a file";
        return;
    }
    if (const std::string why = WhyOthersCanChange(path); !why.empty()) {
        m_pdfMissing =
            "the PDF module " + ShownName(path) + " could be changed by another user: " + why;
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's message starts with the path, unquoted; the path is named already.
        const char* error = dlerror();
        std::string detail = error != nullptr ? error : "unknown error";
        // The prefix is removed only when the message starts with exactly this path followed by ":
        // ".
        if (detail.rfind(path + ": ", 0) == 0) {
            detail.erase(0, path.size() + 2);
        }
        m_pdfMissing = "the PDF module " + ShownName(path) + " cannot be loaded: " + detail;
        return;
    }
    auto entry = reinterpret_cast<OstrevinePdfEntryV1>(dlsym(handle, OSTREVINE_PDF_ENTRY));
    const OstrevinePdfV1* api = entry ? entry() : nullptr;
    // Unlike the reader plug-ins, the module must provide the whole V1 table.
    if (api == nullptr || api->abi_version != OSTREVINE_PDF_ABI_VERSION ||
        api->struct_size < sizeof(OstrevinePdfV1) || api->list == nullptr ||
        api->image == nullptr || api->free_listing == nullptr) {
        dlclose(handle);
        m_pdfMissing = ShownName(path) + " is not a PDF module of this converter (interface " +
                       std::to_string(OSTREVINE_PDF_ABI_VERSION) + ")";
        return;
    }
    m_pdfHandle = handle;
    m_pdf = api;
}
