#include "converter/pluginhost.h"

#include "converter/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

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

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string ProgramFolder() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) {
        return ".";
    }
    path[length] = '\0';
    return ConverterPaths::FolderOf(path);
}

PluginHost::~PluginHost() {
    for (void* handle : m_handles) {
        dlclose(handle);
    }
}

void PluginHost::loadBesideProgram() {
    loadFrom(ProgramFolder());
}

void PluginHost::loadFrom(const std::string& folder) {
    m_programFolder = folder;
    // The exact name wins over other spellings; among those, the first in byte order.
    std::string chosen;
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
    for (const std::string& name : SortedEntries(m_pluginFolder)) {
        const std::string path = m_pluginFolder + "/" + name;
        if (IsRegularFile(path)) {
            loadFile(path);
        }
    }
}

void PluginHost::loadFile(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return;
    }
    auto entry = reinterpret_cast<OstrevineReaderEntryV2>(dlsym(handle, OSTREVINE_READER_ENTRY));
    const OstrevineReaderV2* api = entry ? entry() : nullptr;
    if (api == nullptr || api->abi_version != OSTREVINE_READER_ABI_VERSION ||
        api->struct_size < sizeof(OstrevineReaderV2) || api->probe == nullptr ||
        api->open == nullptr || api->page_count == nullptr || api->next_page == nullptr ||
        api->read_rows == nullptr || api->close == nullptr) {
        dlclose(handle);
        return;
    }
    m_handles.push_back(handle);
    m_readers.push_back({path, api});
}
