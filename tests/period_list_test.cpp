// The generated periods of digital straight lines.
#include "chaincode/period_list.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::StderrOf;

// A list with its own buffer; slots are pre-filled with 0xEE so that tests
// can see what the generator left untouched.
struct OwnedList {
    std::vector<unsigned char> buffer;
    ChainCodeList list{};
    OwnedList(int period, int capacity) {
        // Refused periods such as -5 must be constructible too. Without the lower limit of one
        // byte, the negative slot size would turn into a huge std::size_t in the multiplication
        // below.
        const int slotBytes = period + 1 > 0 ? period + 1 : 1;
        buffer.assign(static_cast<std::size_t>(capacity) * slotBytes, 0xEE);
        // The list points into this object's own buffer, so a copy of an OwnedList would still
        // refer to the buffer of the original.
        list.slots = buffer.data();
        list.capacity = capacity;
        list.period = period;
        list.count = 0;
    }
    // Byte 0 of a slot holds the length and the codes follow from byte 1, so the bytes 3, 0, 1, 1
    // read as "011". A code left at 0xEE becomes a character other than '0' or '1' and fails the
    // comparison.
    std::string Slot(int k) const {
        const unsigned char *slot = ListSlot(&list, k);
        std::string text;
        for (int i = 1; i <= slot[0]; ++i) text.push_back(static_cast<char>('0' + slot[i]));
        return text;
    }
    std::vector<std::string> Periods() const {
        std::vector<std::string> out;
        for (int k = 0; k < list.count; ++k) out.push_back(Slot(k));
        return out;
    }
};

// Builds one slot outside a list: "011" with period 5 becomes 3, 0, 1, 1, 0xEE, 0xEE. The codes
// must not be longer than the period, since the slot has room for only that many after the length
// byte.
std::vector<unsigned char> MakeSlot(const std::string &codes, int period) {
    std::vector<unsigned char> slot(static_cast<std::size_t>(period) + 1, 0xEE);
    slot[0] = static_cast<unsigned char>(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) slot[i + 1] = static_cast<unsigned char>(codes[i] - '0');
    return slot;
}

std::string SlotText(const std::vector<unsigned char> &slot) {
    std::string text;
    for (int i = 1; i <= slot[0]; ++i) text.push_back(static_cast<char>('0' + slot[i]));
    return text;
}

// Counts by trial, so Totient(6) is 2, for 1 and 5. This is the number of periods of length n, one
// for each k coprime to n.
int Totient(int n) {
    int count = 0;
    for (int k = 1; k <= n; ++k) count += std::gcd(k, n) == 1;
    return count;
}

// The initial 1 stands for "0", the only period of length 1. For period 5 the sum is 1 + 1 + 2 + 2
// + 4 = 10, the size of the list written out for P=5 below.
long long ExpectedPeriodCount(int period) {
    long long count = 1;
    for (int n = 2; n <= period; ++n) count += Totient(n);
    return count;
}

// The periods are compared as vectors, so a change in the order of generation fails here even if
// the set of periods stays the same. The other complete-list test compares sets and would not
// notice.
TEST(PeriodList, CompleteListsInGenerationOrder) {
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {2, {"0", "01"}},
        {3, {"0", "01", "001", "011"}},
        {4, {"0", "01", "001", "0001", "011", "0111"}},
        {5, {"0", "01", "001", "0001", "00001", "01011", "011", "00101", "0111", "01111"}},
        {6, {"0", "01", "001", "0001", "00001", "000001", "01011", "011", "00101", "0111", "01111",
             "011111"}},
        {7, {"0", "01", "001", "0001", "00001", "000001", "0000001", "0101011", "01011", "0110111",
             "011", "00101", "0001001", "0111", "0010101", "01111", "011111", "0111111"}},
    };
    for (const auto &[period, expected] : cases) {
        OwnedList owned(period, period * period / 3 + 5);
        std::string errors;
        int result = 0;
        errors = StderrOf([&] { result = CreateChainCodePeriods(nullptr, &owned.list); });
        EXPECT_EQ(result, 1) << "P=" << period;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(owned.Periods(), expected) << "P=" << period;
    }
}

// Every length n and every k coprime to n gives exactly one period, the
// one whose code i is floor((i+1)k/n) - floor(ik/n); the list fits the
// capacity the trees give it with at least three slots to spare.
TEST(PeriodList, HoldsEveryDigitalStraightPeriodOnceForEveryPeriod) {
    for (int period = 2; period <= 252; ++period) {
        // Integer division: period 5 gives 25 / 3 + 5 = 13 slots for 10 periods, which leaves
        // exactly the three spare slots checked below.
        const int capacity = period * period / 3 + 5;
        OwnedList owned(period, capacity);
        ASSERT_EQ(CreateChainCodePeriods(nullptr, &owned.list), 1) << "P=" << period;
        ASSERT_EQ(owned.list.count, ExpectedPeriodCount(period)) << "P=" << period;
        const int spare = capacity - owned.list.count;
        EXPECT_GE(spare, 3) << "P=" << period;
        // These four periods are the only ones that come down to three spare slots. Period 11, for
        // example, has 45 slots for 42 periods. Checking equality both ways shows that the bound
        // is reached and where.
        const bool tight = period == 5 || period == 7 || period == 11 || period == 13;
        EXPECT_EQ(spare == 3, tight) << "P=" << period;
        // The contents themselves, on a spread of periods (the sets are large).
        if (period > 64 && period % 47 != 0 && period != 252) continue;

        // "0" is put in by hand because the loop starts at length 2. Besides every period up to
        // 64, the contents are compared for 94, 141, 188, 235 and 252.
        std::set<std::string> expected{"0"};
        for (int n = 2; n <= period; ++n)
            for (int k = 1; k < n; ++k) {
                // A common factor would only repeat a shorter period: n = 4 with k = 2 gives
                // "0101", which is "01" twice.
                if (std::gcd(k, n) != 1) continue;
                std::string codes;
                // For n = 5 and k = 2 the floors of (i+1)k/n run 0, 0, 1, 1, 2, and their
                // differences give "00101". As 0 < k < n, the first code is always 0 and the last
                // always 1.
                for (int i = 0; i < n; ++i)
                    codes.push_back(static_cast<char>('0' + ((i + 1) * k / n - i * k / n)));
                expected.insert(codes);
            }
        const std::vector<std::string> periods = owned.Periods();
        const std::set<std::string> generated(periods.begin(), periods.end());
        // Building the set drops duplicates, so the sizes must be compared before the contents;
        // otherwise a repeated period would go unseen here.
        ASSERT_EQ(generated.size(), periods.size()) << "a period occurs twice, P=" << period;
        ASSERT_EQ(generated, expected) << "P=" << period;
    }
}

// Fixed numbers, so that this check does not depend on Totient or ExpectedPeriodCount being right.
TEST(PeriodList, KnownCounts) {
    const std::vector<std::pair<int, int>> counts = {{8, 22}, {10, 32}, {100, 3044}, {252, 19346}};
    for (const auto &[period, count] : counts) {
        OwnedList owned(period, period * period / 3 + 5);
        ASSERT_EQ(CreateChainCodePeriods(nullptr, &owned.list), 1);
        EXPECT_EQ(owned.list.count, count) << "P=" << period;
    }
}

// The count of 77 and the filled buffer act as sentinels: a refusal has to come before the count
// is reset or a slot is written. The loop at the end holds both limits, 2 and 252, to be accepted.
TEST(PeriodList, PeriodOutsideTheRangeIsRefusedBeforeAnythingIsWritten) {
    const std::vector<std::pair<int, std::string>> cases = {
        {253, "CreateChainCodePeriods: Chain-code periode 253 higher than 252.\n"},
        {1000, "CreateChainCodePeriods: Chain-code periode 1000 higher than 252.\n"},
        {1, "CreateChainCodePeriods: Chain-code periode 1 lower than 2.\n"},
        {0, "CreateChainCodePeriods: Chain-code periode 0 lower than 2.\n"},
        {-5, "CreateChainCodePeriods: Chain-code periode -5 lower than 2.\n"},
    };
    for (const auto &[period, text] : cases) {
        OwnedList owned(period, 4);
        owned.list.count = 77;
        const std::vector<unsigned char> before = owned.buffer;
        int result = -1;
        const std::string errors = StderrOf([&] { result = CreateChainCodePeriods(nullptr, &owned.list); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors, text);
        EXPECT_EQ(owned.list.count, 77);
        EXPECT_EQ(owned.buffer, before);
    }
    for (int period : {2, 252}) {
        OwnedList owned(period, period * period / 3 + 5);
        EXPECT_EQ(CreateChainCodePeriods(nullptr, &owned.list), 1) << "P=" << period;
    }
}

// Period 5 has ten periods. With five slots the call fails but leaves the first five in generation
// order, and count covers just those. With ten slots the list ends exactly full, which must count
// as success: only a period that finds no slot is an error.
TEST(PeriodList, ListThatRunsOutOfSlotsKeepsWhatWasGenerated) {
    struct Case {
        int capacity;
        int result;
        std::vector<std::string> periods;
        const char *errors;
    };
    const char *full = "CreateChainCodePeriods: Not enough space in chain-code list.\n";
    const std::vector<Case> cases = {
        {5, 0, {"0", "01", "001", "0001", "00001"}, full},
        {1, 0, {"0"}, full},
        {10, 1, {"0", "01", "001", "0001", "00001", "01011", "011", "00101", "0111", "01111"}, ""},
    };
    for (const Case &c : cases) {
        OwnedList owned(5, c.capacity);
        int result = -1;
        const std::string errors = StderrOf([&] { result = CreateChainCodePeriods(nullptr, &owned.list); });
        EXPECT_EQ(result, c.result) << "capacity " << c.capacity;
        EXPECT_EQ(owned.Periods(), c.periods) << "capacity " << c.capacity;
        EXPECT_EQ(errors, c.errors) << "capacity " << c.capacity;
    }
}

// SubstituteZero turns each 0 into 01 and keeps each 1, so "001" becomes "01011". SubstituteOne
// turns each 1 into 01 and keeps each 0, so "011" becomes "00101". The image grows by one code per
// replaced code and is refused when longer than the period: "0111" needs 7 codes, so 5 and 6 fail
// and 7 succeeds.
TEST(PeriodList, Substitutions) {
    struct Case {
        bool zero;  // SubstituteZero, else SubstituteOne
        const char *source;
        int period;
        int result;
        const char *image;
    };
    const std::vector<Case> cases = {
        {true, "0", 5, 1, "01"},       {true, "0111", 5, 1, "01111"}, {true, "001", 5, 1, "01011"},
        {true, "001", 8, 1, "01011"},  {true, "001", 4, 0, nullptr},  {true, "", 3, 1, ""},
        {false, "0", 5, 1, "0"},       {false, "01", 5, 1, "001"},    {false, "011", 5, 1, "00101"},
        {false, "0111", 5, 0, nullptr}, {false, "0111", 6, 0, nullptr}, {false, "0111", 7, 1, "0010101"},
        {false, "", 3, 1, ""},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> source = MakeSlot(c.source, c.period);
        // One slot takes period + 1 bytes; the extra byte behind it is a guard that shows a write
        // past the end.
        std::vector<unsigned char> destination(static_cast<std::size_t>(c.period) + 2, 0xEE);
        const int result = c.zero ? SubstituteZero(source.data(), c.period, destination.data())
                                  : SubstituteOne(source.data(), c.period, destination.data());
        const std::string label = std::string(c.zero ? "SubstituteZero(" : "SubstituteOne(") + c.source +
                                  ", " + std::to_string(c.period) + ")";
        EXPECT_EQ(result, c.result) << label;
        if (c.image != nullptr) {
            EXPECT_EQ(SlotText(destination), c.image) << label;
        } else {
            // After a refusal only the length byte must be untouched. The code bytes behind it are
            // not checked.
            EXPECT_EQ(destination[0], 0xEE) << label << ": length byte written";
        }
        EXPECT_EQ(destination[static_cast<std::size_t>(c.period) + 1], 0xEE)
            << label << ": wrote beyond the slot";
    }
}

// The short slots are followed by 0xEE filler, so a count that ran past the length byte's limit
// would come out wrong for "0" and for the empty slot.
TEST(PeriodList, CountOnes) {
    EXPECT_EQ(CountOnes(MakeSlot("01011", 5).data()), 3);
    EXPECT_EQ(CountOnes(MakeSlot("0", 5).data()), 0);
    EXPECT_EQ(CountOnes(MakeSlot("", 5).data()), 0);
    EXPECT_EQ(CountOnes(MakeSlot("0111111", 7).data()), 6);
}

}  // namespace
}  // namespace extraseg::internal
