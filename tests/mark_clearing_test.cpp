// Clearing the mark buffer before a scan: whatever the vector width, every
// byte ends up 0, wherever the marks were left (in a 4096-byte block, at its
// edges, in the tail that no whole vector step covers).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "extract/scan.h"

namespace {

using extraseg::internal::ClearMarkBytesWith;
using extraseg::internal::VectorWidth;
using extraseg::internal::VectorWidthAvailable;

TEST(MarkClearing, EveryMarkIsClearedWhereverItIs) {
    const std::size_t sizes[] = {1, 7, 63, 64, 65, 127, 128, 129, 4095, 4096, 4097, 4096 * 3 + 77};
    for (VectorWidth width : {VectorWidth::kPortable, VectorWidth::kSse2, VectorWidth::kAvx2}) {
        if (!VectorWidthAvailable(width)) continue;
        for (std::size_t size : sizes) {
            // One mark at a time at the places where a step or a block
            // begins or ends, then all of them at once.
            std::vector<std::size_t> places = {0, size - 1, size / 2};
            for (std::size_t edge : {std::size_t{63}, std::size_t{64}, std::size_t{127}, std::size_t{128},
                                     std::size_t{4095}, std::size_t{4096}, size - 8, size - 65, size - 129})
                if (edge < size) places.push_back(edge);
            std::vector<unsigned char> all(size, 0);
            for (std::size_t place : places) {
                std::vector<unsigned char> marks(size, 0);
                marks[place] = 3;
                all[place] = 1;
                ClearMarkBytesWith(width, marks.data(), size);
                ASSERT_EQ(marks, std::vector<unsigned char>(size, 0))
                    << "width " << static_cast<int>(width) << ", " << size << " bytes, mark at " << place;
            }
            ClearMarkBytesWith(width, all.data(), size);
            ASSERT_EQ(all, std::vector<unsigned char>(size, 0)) << "width " << static_cast<int>(width) << ", " << size;
        }
    }
}

}  // namespace
