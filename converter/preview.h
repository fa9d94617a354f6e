// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/conversion.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class PluginHost;

// ostrevine-convert --preview W H [--page N] [--] INPUT: one page scaled down to fit W x H (never
// enlarged) as a binary PGM on standard output, with what the file is in the PGM's comment
// lines ("# key: value": format, organisation, coding, planes, pages, page, width, height,
// resolution). It is how the window shows a file without a decoder of its own.
struct PreviewRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t page = 1;
    std::string input;
};

// The largest preview side: the picture stays within 16 MiB whatever is asked.
inline constexpr std::uint32_t kMaxPreviewSide = 4096;

// True when the command line asks for a preview: "--preview" before any "--".
bool AsksForPreview(const std::vector<std::string>& arguments);

// Reads the preview's command line; false, with the reason in error, when it is refused.
bool ParsePreviewCommandLine(const std::vector<std::string>& arguments, PreviewRequest& request,
                             std::string& error);

// Decodes the requested page through the plug-ins and writes its preview to out. Nothing is
// written unless the whole picture was made.
ConversionResult WritePreview(const PreviewRequest& request, const PluginHost& plugins,
                              std::FILE* out);

// The lines --help adds for the preview.
std::string PreviewUsageText();
