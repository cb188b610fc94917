#pragma once

// Upper bounds of the round-trip histogram, in seconds, from 0.1 ms to 20 s. Between 1 ms and
// 1 s, where round trips live, they follow the R20 preferred numbers (steps of about 12 %);
// below and above, the coarser R5 numbers. A final +Inf bucket follows these.

#include <array>
#include <cstddef>

inline constexpr std::array<double, 73> rttBounds = {
    // R5, 0.1 ms .. 0.63 ms
    0.0001, 0.00016, 0.00025, 0.0004, 0.00063,
    // R20, 1 ms .. 9 ms, 10 ms .. 90 ms, 100 ms .. 900 ms
    0.001, 0.00112, 0.00125, 0.0014, 0.0016, 0.0018, 0.002, 0.00224, 0.0025, 0.0028, 0.00315, 0.00355, 0.004, 0.0045,
    0.005, 0.0056, 0.0063, 0.0071, 0.008, 0.009, 0.01, 0.0112, 0.0125, 0.014, 0.016, 0.018, 0.02, 0.0224, 0.025, 0.028,
    0.0315, 0.0355, 0.04, 0.045, 0.05, 0.056, 0.063, 0.071, 0.08, 0.09, 0.1, 0.112, 0.125, 0.14, 0.16, 0.18, 0.2, 0.224,
    0.25, 0.28, 0.315, 0.355, 0.4, 0.45, 0.5, 0.56, 0.63, 0.71, 0.8, 0.9,
    // R5, 1 s .. 16 s, and 20 s
    1, 1.6, 2.5, 4, 6.3, 10, 16, 20};

// Buckets kept per host: one per bound and the +Inf bucket.
inline constexpr std::size_t rttBucketCount = rttBounds.size() + 1;
static_assert(rttBucketCount <= 256, "a bucket's number is kept in one byte");

// The bucket a round trip of `seconds` falls in: the first whose bound is not below it.
std::size_t rttBucketOf(double seconds);
