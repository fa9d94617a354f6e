#pragma once

#include "converter/readerabi.h"

#include <string>
#include <vector>

// The reader plug-ins of the converter: every regular file in the folder named "PlugIns"
// (any letter case) beside the converter's own executable, whatever its name. A file that is
// not a loadable library exporting the reader entry of our interface version is skipped.
class PluginHost {
public:
    struct Reader {
        std::string path;
        const OstrevineReaderV2* api = nullptr;
    };

    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the plug-ins beside the running executable.
    void loadBesideProgram();
    // Loads the plug-ins of the PlugIns folder inside folder.
    void loadFrom(const std::string& folder);

    const std::vector<Reader>& readers() const { return m_readers; }
    // The folder searched, for messages ("" when none was found).
    const std::string& pluginFolder() const { return m_pluginFolder; }
    const std::string& programFolder() const { return m_programFolder; }

private:
    void loadFile(const std::string& path);

    std::string m_programFolder;
    std::string m_pluginFolder;
    std::vector<Reader> m_readers;
    std::vector<void*> m_handles;
};

// The folder of the running executable, symbolic links resolved.
std::string ProgramFolder();
