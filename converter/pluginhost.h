// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/pdfmoduleabi.h"
#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The reader plug-ins of the converter: every regular file in the folder named "PlugIns"
// (any letter case) beside the converter's own executable, whatever its name. A file that is
// not a loadable library exporting the reader entry of our interface version is skipped.
//
// Loading a library runs its code, so nothing is loaded that another user could have put
// there: the plug-in and its folder must belong to this user or root and be writable by
// nobody else, and every folder above them must belong to this user or root and be writable
// by others only when sticky (as /tmp is).
//
// The PDF module, kPdfModuleName beside the converter under the same rules, is loaded only
// when a PDF is read: it brings the PDF library and the libraries that one needs.
class PluginHost {
public:
    struct Reader {
        std::string path;
        const OstrevineReaderV3* api = nullptr;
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

    // The first reader whose probe accepts data, with what that probe said; nullptr (probe 0)
    // when none does.
    const OstrevineReaderV3* recognise(const std::uint8_t* data, std::size_t size,
                                       unsigned& probe) const;
    // The folder searched, for messages ("" when none was found).
    const std::string& pluginFolder() const { return m_pluginFolder; }
    const std::string& programFolder() const { return m_programFolder; }
    // Why plug-ins were not loaded for safety, one line each.
    const std::vector<std::string>& refusals() const { return m_refusals; }
    // Why no reader is there, for the message when readers() is empty.
    std::string missingReason() const;

    // The PDF module, loaded at the first call (from any thread); nullptr with the reason in
    // why when it is missing, not safe to load or not a module of this interface version.
    const OstrevinePdfV1* pdfModule(std::string& why) const;

private:
    void loadFile(const std::string& path);
    void loadPdfModule() const;

    std::string m_programFolder;
    std::string m_pluginFolder;
    std::vector<Reader> m_readers;
    std::vector<void*> m_handles;
    std::vector<std::string> m_refusals;

    mutable std::once_flag m_pdfOnce;
    mutable void* m_pdfHandle = nullptr;
    mutable const OstrevinePdfV1* m_pdf = nullptr;
    mutable std::string m_pdfMissing;
};

// The PDF module's file name, beside the converter.
inline constexpr char kPdfModuleName[] = "ostrevine-pdf.so";

// Why another user could change what is at path (the path in the way and how), or "" when
// only this user and root can. A folder above it is in the way when it belongs to another
// user or when others may write to it without the sticky bit.
std::string WhyOthersCanChange(const std::string& path);

// The folder of the running executable, symbolic links resolved.
std::string ProgramFolder();
