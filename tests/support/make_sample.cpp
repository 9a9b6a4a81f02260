// make-sample-image OUT: writes the README's sample image to OUT.
#include <cstdio>
#include <fstream>

#include "support/sample_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-sample-image OUT\n");
        return 2;
    }
    const kivtest::BuiltImage image = buildSampleImage();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), image.size());
    // Closing first flushes the buffered bytes, so a full disk is seen by the test below. A failed
    // open leaves the stream in the same failed state and also gives status 1.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make-sample-image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
