/*
 * Sizes a walk's stack from the region's bounds, widening before it subtracts so that extreme ints
 * cannot overflow.
 */
#include "walk_stack.h"

#include <climits>

namespace extraseg::internal {

long long WalkCapacityForRegion(int xMin, int xMax, int yMin, int yMax) {
    const long long columns = static_cast<long long>(xMax) - xMin;
    const long long rows = static_cast<long long>(yMax) - yMin;
    // Sides of 5 and -3 give 5, not 2.
    long long capacity = (columns > 0 ? columns : 0) + (rows > 0 ? rows : 0);
    if (capacity < 1) capacity = 1;
    return capacity <= INT_MAX ? capacity : -1;
}

}  // namespace extraseg::internal
