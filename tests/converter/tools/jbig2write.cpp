// ostrevine-jbig2-write [--random-access] [--no-header] [--dpi N] OUT PAGE.pbm...
// Writes the PBM pages into one JBIG2 file with the test encoder.
#include "tests/converter/support/jbig2writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    Jbig2WriterOptions options;
    std::uint32_t perMetre = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--random-access") {
            options.randomAccess = true;
        } else if (option == "--no-header") {
            options.fileHeader = false;
        } else if (option == "--dpi" && i + 1 < argc) {
            perMetre = static_cast<std::uint32_t>(std::atof(argv[++i]) / 0.0254 + 0.5);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc - i < 2) {
        std::fprintf(stderr,
                     "usage: %s [--random-access] [--no-header] [--dpi N] OUT PAGE.pbm...\n",
                     argv[0]);
        return 2;
    }
    const std::string out = argv[i++];
    std::vector<Jbig2Page> pages;
    for (; i < argc; ++i) {
        Jbig2Page page;
        unsigned max = 0;
        if (!LoadPnm(argv[i], page.bitmap, max) || max != 1) {
            std::fprintf(stderr, "%s: not a PBM file\n", argv[i]);
            return 1;
        }
        page.xPerMetre = page.yPerMetre = perMetre;
        pages.push_back(std::move(page));
    }
    return WriteFileBytes(out, WriteJbig2(pages, options)) ? 0 : 1;
}
